/*
 * Registers the page's named functions on the web view options and turns the manager logic's
 * results into juce::var documents that the page reads as JSON. addAll chains one
 * withNativeFunction per name. Each lambda holds a pointer to the NativeHost, reads its arguments
 * by position and answers through its completion. The static builders all go through the local
 * object helper, so each document's keys appear in the order they are listed. Functions that need
 * an argument answer a void var when called with none.
 */
#include "app/NativeFunctions.h"

#include "core/Identity.h"
#include "manager/ManagerLogic.h"

namespace
{
    using Args = juce::Array<juce::var>;
    using Done = tarvo::WebBrowserComponent::NativeFunctionCompletion;

    // The DynamicObject is reference-counted and owned by the returned var. Keys are set in list
    // order, and a repeated key keeps its last value.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> entries)
    {
        auto* o = new juce::DynamicObject();
        for (auto& e : entries)
            o->setProperty (e.first, e.second);
        return juce::var (o);
    }

    // Each string becomes one var, in the order of texts.
    juce::Array<juce::var> list (const juce::StringArray& texts)
    {
        juce::Array<juce::var> out;
        for (auto& t : texts)
            out.add (t);
        return out;
    }
}

juce::var NativeFunctions::acknowledgement()
{
    return object ({ { "ok", true } });
}

juce::var NativeFunctions::refusal (const juce::String& message)
{
    return object ({ { "ok", false }, { "error", message } });
}

juce::var NativeFunctions::jobStart (const hub::Outcome<juce::String>& outcome)
{
    // A failed outcome becomes {"ok": false, "error": ...}; only success adds "version".
    if (outcome.failed())
        return refusal (outcome.getErrorMessage());
    return object ({ { "ok", true }, { "version", outcome.value() } });
}

bool NativeFunctions::allowsDowngrade (const juce::Array<juce::var>& args)
{
    // The second argument must be an object and not an array. Anything else, or no second
    // argument, means no downgrade.
    if (args.size() < 2 || args[1].getDynamicObject() == nullptr || args[1].isArray())
        return false;
    const auto& allow = args[1].getDynamicObject()->getProperty ("allowDowngrade");
    // Only the boolean true counts; the string "true" or the number 1 leave it false.
    return allow.isBool() && (bool) allow;
}

juce::var NativeFunctions::acknowledgementOf (const juce::Result& result)
{
    return result.wasOk() ? acknowledgement() : refusal (result.getErrorMessage());
}

juce::var NativeFunctions::installState (const hub::InstallProgress& p)
{
    return object ({ { "stage", hub::InstallProgress::stageName (p.stage) },
                     { "running", hub::InstallProgress::isRunning (p.stage) },
                     { "product", p.product },
                     { "version", p.version },
                     { "file", p.file },
                     { "received", p.received },
                     { "total", p.total },
                     { "fraction", p.fraction() },
                     { "attempt", p.attempt },
                     { "message", p.message },
                     { "error", p.error },
                     { "delivered", p.delivered },
                     { "exitCode", p.exitCode } });
}

juce::var NativeFunctions::removalPlan (const hub::Outcome<hub::RemovalPlan>& outcome)
{
    // Any failure gives just {"count": 0} with no paths, so the page sees nothing to remove.
    if (outcome.failed())
        return object ({ { "count", 0 } });

    const auto& plan = outcome.value();
    juce::Array<juce::var> paths;
    // User-scope paths come first, then system-scope paths, in one flat list.
    for (auto& f : plan.userScope)
        paths.add (f.getFullPathName());
    for (auto& f : plan.systemScope)
        paths.add (f.getFullPathName());
    return object ({ { "count", plan.count() },
                     { "needsPassword", plan.needsPassword() },
                     { "paths", paths },
                     { "skipped", list (plan.skipped) } });
}

juce::var NativeFunctions::removalResult (const hub::Uninstall::Result& r)
{
    return object ({ { "ok", r.ok },
                     { "cancelled", r.cancelled },
                     { "removed", r.removed },
                     { "message", r.message },
                     { "failed", list (r.failed) } });
}

juce::var NativeFunctions::refreshResult (const hub::ReleaseIndex::Result& r)
{
    return object ({ { "ok", r.ok }, { "fromCache", r.fromCache }, { "message", r.message } });
}

juce::var NativeFunctions::uiSettings()
{
    // Fixed values; nothing here reads stored settings.
    auto* o = new juce::DynamicObject();
    o->setProperty ("uiScale", 1);
    o->setProperty ("contrast", "high");
    o->setProperty ("theme", "white");
    return juce::var (o);
}

juce::String NativeFunctions::supportMailAddress (const juce::String& operatingSystemName)
{
    // Only spaces in the system name are escaped, so "A B" becomes "A%20B" in the subject.
    return juce::String ("mailto:") + hub::identity::supportMail + "?subject=TARVO%20Fernhall%20"
           + hub::identity::appVersion + "%20(" + operatingSystemName.replace (" ", "%20") + ")";
}

int NativeFunctions::clampEditorSize (const juce::var& value)
{
    // Anything that is not a string, double, integer or bool stays 0 and so ends at 320.
    int n = 0;
    // A string is read by getIntValue: "800" gives 800, while "abc" gives 0 and so 320.
    if (value.isString())
        n = value.toString().getIntValue();
    else if (value.isDouble())
    {
        const double d = (double) value;
        // NaN and infinities become 0. Finite values are first held to plus or minus 1e9 so the
        // cast to int cannot overflow; for example, 1e12 becomes 1e9 and then 2400.
        n = std::isfinite (d) ? (int) juce::jlimit (-1.0e9, 1.0e9, d) : 0;
    }
    else if (value.isInt() || value.isInt64() || value.isBool())
        n = (int) juce::jlimit ((juce::int64) -1000000000, (juce::int64) 1000000000, (juce::int64) value);
    return juce::jlimit (320, 2400, n);
}

tarvo::WebBrowserComponent::Options NativeFunctions::addAll (tarvo::WebBrowserComponent::Options options, NativeHost& host)
{
    // Every lambda captures this pointer, so the host must outlive the options and the browser
    // built from them.
    auto* h = &host;

    return options
        .withNativeFunction ("getState", [h] (const Args&, Done done)
        {
            done (h->getLogic().describeState());
        })
        .withNativeFunction ("openUrl", [h] (const Args& args, Done done)
        {
            done (h->getLogic().openInBrowser (args.isEmpty() ? juce::String() : args[0].toString()));
        })
        .withNativeFunction ("contactSupport", [h] (const Args&, Done done)
        {
            done (h->getLogic().openDocument (supportMailAddress (juce::SystemStats::getOperatingSystemName())));
        })
        .withNativeFunction ("refreshCatalog", [h] (const Args&, Done done)
        {
            // The completion goes to the logic and is called when the refresh finishes, not here.
            h->getLogic().refresh ([done] (hub::ReleaseIndex::Result r) { done (refreshResult (r)); });
        })
        .withNativeFunction ("dismissNotice", [h] (const Args& args, Done done)
        {
            // The banner goes either way; a list that could not be written only means
            // it comes back at the next start.
            if (! args.isEmpty())
                (void) h->getLogic().dismissNotice (args[0].toString());
            done (true);
        })
        .withNativeFunction ("startInstall", [h] (const Args& args, Done done)
        {
            // With no product key there is nothing to start, and the page receives a void value.
            if (args.isEmpty()) { done ({}); return; }
            ManagerLogic::JobOptions chosen;
            chosen.allowDowngrade = allowsDowngrade (args);
            // The optional second argument only sets allowDowngrade; startDownload never passes
            // one.
            done (jobStart (h->getLogic().startJob (args[0].toString(), hub::Installer::install, chosen)));
        })
        .withNativeFunction ("startAppUpdate", [h] (const Args&, Done done)
        {
            done (jobStart (h->getLogic().startAppUpdate()));
        })
        .withNativeFunction ("applyAppUpdate", [h] (const Args&, Done done)
        {
            done (acknowledgementOf (h->getLogic().applyAppUpdate()));
        })
        .withNativeFunction ("skipAppUpdate", [h] (const Args&, Done done)
        {
            h->getLogic().skipAppUpdate();
            done (acknowledgement());
        })
        .withNativeFunction ("startDownload", [h] (const Args& args, Done done)
        {
            if (args.isEmpty()) { done ({}); return; }
            done (jobStart (h->getLogic().startJob (args[0].toString(), hub::Installer::download)));
        })
        .withNativeFunction ("cancelInstall", [h] (const Args& args, Done done)
        {
            // The argument is required, but its value is not read; cancelJob takes no key.
            if (args.isEmpty()) { done ({}); return; }
            h->getLogic().cancelJob();
            done (acknowledgement());
        })
        .withNativeFunction ("getInstallState", [h] (const Args&, Done done)
        {
            done (installState (h->getLogic().jobState()));
        })
        .withNativeFunction ("uninstallPlan", [h] (const Args& args, Done done)
        {
            if (args.isEmpty()) { done ({}); return; }
            // This only computes the plan; removal itself starts with uninstallProduct.
            done (removalPlan (h->getLogic().removalPlan (args[0].toString())));
        })
        .withNativeFunction ("uninstallProduct", [h] (const Args& args, Done done)
        {
            if (args.isEmpty()) { done ({}); return; }
            // Answered when the removal callback fires, with the removal-result document.
            h->getLogic().startRemoval (args[0].toString(), [done] (hub::Uninstall::Result r) { done (removalResult (r)); });
        })
        .withNativeFunction ("getPluginVersion", [] (const Args&, Done done)
        {
            done (juce::String (hub::identity::appVersion));
        })
        .withNativeFunction ("getUiSettings", [] (const Args&, Done done)
        {
            done (uiSettings());
        })
        .withNativeFunction ("setEditorSize", [h] (const Args& args, Done done)
        {
            // With fewer than two arguments nothing changes, but the call is still acknowledged.
            // Each side is clamped to 320..2400 and applied later on the message loop by
            // postContentSize.
            if (args.size() >= 2)
                h->postContentSize (clampEditorSize (args[0]), clampEditorSize (args[1]));
            done (true);
        });
}
