#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <vector>

namespace hub
{
    // One downloadable file of a release.
    struct ReleaseArtifact
    {
        juce::String kind;        // "installer" marks an installer package
        juce::String platform;    // the system it is for (compared with hub::platformWord())
        juce::String filename;
        juce::String url;         // never empty
        juce::String sha256;
        juce::String statementSignature;   // base64 Ed25519 signature of the file's ReleaseStatement
                                           // ("statementSignature"); empty: none. The older
                                           // "signature" (of the bytes alone) is not read.
        juce::int64 size = 0;
        juce::String minOs;
    };

    struct Release
    {
        juce::String version;     // never empty
        juce::String channel;     // "stable", "beta", ...
        juce::String released;
        juce::String buildRef;
        bool yanked = false;
        juce::StringArray changelog;
        std::vector<ReleaseArtifact> artifacts;
    };

    struct CatalogProduct
    {
        juce::String id;          // never empty
        juce::String name;
        juce::String tagline;
        juce::String mascot;
        juce::String mascotModule;
        juce::String mascotMotion;
        juce::String landingUrl;
        juce::String shopUrl;
        juce::String latestStable;
        juce::String latestBeta;
        // SHA-256 (hex) the catalog binds the product's release document, mascot image
        // and mascot module to ("releasesSha256", "mascotSha256", "mascotModuleSha256");
        // empty: not bound. A fetched file with another digest is not used.
        juce::String releasesSha256;
        juce::String mascotSha256;
        juce::String mascotModuleSha256;
        std::vector<Release> releases;
    };

    // The manager application's own newest release: the catalog's manager entry for
    // this system.
    struct ManagerUpdate
    {
        juce::String version;
        juce::String minSupported;
        juce::String released;
        juce::String filename;
        juce::String url;
        juce::String sha256;
        juce::String statementSignature;   // base64 Ed25519 signature of the package's ReleaseStatement; empty: none
        juce::int64 size = 0;
        juce::StringArray changelog;
    };

    struct Notice
    {
        juce::String id;          // a safe file name
        juce::String image;       // begins with "https://"
        juce::String url;
        juce::String from;
        juce::String until;
        int priority = 0;
    };

    // The parsed registry: plain values, always copied whole.
    struct CatalogSnapshot
    {
        std::vector<CatalogProduct> products;
        std::vector<Notice> notices;
        ManagerUpdate manager;
        juce::String fetchedAt;

        // What the catalog says about itself, and what this installation made of it.
        juce::int64 serial = -1;      // "serial": an integer >= 0; -1 when it has none
        juce::String expires;         // "expires" as written (ISO-8601); empty when none
        juce::int64 expiresAtMs = 0;  // that time in ms since 1970; 0 when it does not read as one
        bool verified = false;        // signed by one of the keys this build pins
        bool expired = false;         // its expiry time had passed when this copy was taken
        juce::String sha256;          // lower-case hex SHA-256 of the catalog's exact bytes
        juce::String refusal;         // why the last refresh's catalog was refused while
                                      // this one stayed in use; empty otherwise
    };
}
