#pragma once

#include "app/NativeHost.h"
#include "core/Outcome.h"
#include "install/InstallProgress.h"
#include "install/RemovalPlan.h"
#include "install/Uninstall.h"
#include "platform/WebBrowserComponent.h"
#include "registry/ReleaseIndex.h"

// The named functions the page calls, and the one place where the manager's answers
// become the page's JSON. Every body runs on the message thread, reads its arguments
// by position, calls only the manager logic and the window (NativeHost), and calls its
// completion exactly once (at once, or when its background job has ended for
// refreshCatalog and uninstallProduct).
class NativeFunctions
{
public:
    // The options with all functions added, in this order: getState, openUrl,
    // contactSupport, refreshCatalog, dismissNotice, startInstall, startAppUpdate,
    // applyAppUpdate, skipAppUpdate, startDownload, cancelInstall, getInstallState,
    // uninstallPlan, uninstallProduct, getPluginVersion, getUiSettings, setEditorSize.
    static tarvo::WebBrowserComponent::Options addAll (tarvo::WebBrowserComponent::Options options, NativeHost& host);

    // The fixed display settings the page applies.
    static juce::var uiSettings();

    // "mailto:" address of the support request, with the system's name in the subject.
    static juce::String supportMailAddress (const juce::String& operatingSystemName);

    // A requested content size, clamped to 320..2400 in each direction.
    static int clampEditorSize (const juce::var& value);

    // startInstall's optional second argument: true only for an object whose
    // "allowDowngrade" is the value true (the user confirmed installing a release older
    // than the installed one).
    static bool allowsDowngrade (const juce::Array<juce::var>& args);

    //==============================================================================
    // The page's documents, keys in the order given.

    // {"ok": true}
    static juce::var acknowledgement();

    // {"ok": false, "error": message}
    static juce::var refusal (const juce::String& message);

    // A job start: {"ok": true, "version"} or the refusal.
    static juce::var jobStart (const hub::Outcome<juce::String>& outcome);

    // A request answered with "worked" or the refusal: {"ok": true} or {"ok": false, "error"}.
    static juce::var acknowledgementOf (const juce::Result& result);

    // The install-state document: "stage", "running", "product", "version", "file",
    // "received", "total", "fraction", "attempt", "message", "error", "delivered",
    // "exitCode".
    static juce::var installState (const hub::InstallProgress& progress);

    // The removal-plan document: "count", "needsPassword", "paths" (user, then
    // system), "skipped"; {"count": 0} for a key the product table does not know.
    static juce::var removalPlan (const hub::Outcome<hub::RemovalPlan>& plan);

    // The removal-result document: "ok", "cancelled", "removed", "message", "failed".
    static juce::var removalResult (const hub::Uninstall::Result& result);

    // The refresh result: "ok", "fromCache", "message".
    static juce::var refreshResult (const hub::ReleaseIndex::Result& result);
};
