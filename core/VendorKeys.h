#pragma once

// The vendor's package-signing keys, fixed when the program is built.
namespace hub::identity
{
    // Ed25519 public keys whose signatures on downloaded packages this build accepts:
    // each the raw 32-byte key in base64, as `fernhall-sign pubkey` prints it, with the
    // key's id in the comment. Any listed key may sign.
    //
    // Rotating a key: add the new key here and ship that build; sign new releases with
    // the new key; once no build that lacks the new key is still supported (the
    // registry's minSupported) and no listed release is signed with the old one, drop
    // the old key in a later build. A build without a key refuses that key's signatures.
    inline constexpr const char* packageSigningKeys[] = {
        "x9z0FRe4ukH5CQmWLZoahl+BsLTPCG6qGq2Y0DsX9Jc=", // bb20883f2ca0b48c, package key 1
    };
}
