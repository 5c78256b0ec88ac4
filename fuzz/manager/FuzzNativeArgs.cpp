// Arguments as the page may send them (any JSON array) to every native function that
// answers at once. Each must answer exactly once, on the spot; sizes stay in range;
// only "https://" addresses reach the browser; nothing is opened for real.
#include "app/NativeFunctions.h"
#include "manager/ManagerLogic.h"
#include "platform/ExternalOpener.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>

namespace
{
    // Stands in for the native host. It records the last size passed to postContentSize and counts
    // the calls, so each run can compare values taken before and after an invocation. getLogic
    // dereferences logic, which must be set before any native function runs.
    struct Host : NativeHost
    {
        std::unique_ptr<ManagerLogic> logic;
        int lastWidth = 0, lastHeight = 0, resizes = 0;
        ManagerLogic& getLogic() override { return *logic; }
        void postContentSize (int w, int h) override { lastWidth = w; lastHeight = h; ++resizes; }
    };

    struct Setup
    {
        juce::ScopedJuceInitialiser_GUI framework;
        juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("fernhall-fuzz-bridge", {}, false);
        Host host;
        juce::StringArray opened;
        tarvo::WebBrowserComponent::Options options;

        // The registry origin is a local port that nothing answers on. The browser opener records
        // addresses instead of opening them, and every native function is registered against host.
        Setup()
        {
            ManagerLogic::Config c;
            c.folders = hub::AppFolders (root.getChildFile ("app"));
            c.registryOrigin = "https://localhost:9";
            c.searchPaths = std::vector<hub::InstallScan::SearchPath> { { root.getChildFile ("vst3") } };
            c.downloadsFolder = root.getChildFile ("Downloads");
            c.quit = [] {};
            c.openInBrowser = [this] (const juce::String& a) { opened.add (a); return true; };
            c.openDocument = [] (const juce::String&) { return false; };
            host.logic = std::make_unique<ManagerLogic> (c);
            options = NativeFunctions::addAll ({}, host);
        }

        ~Setup()
        {
            // Options is cleared first because the registered functions refer to host. The logic
            // goes next, and the temporary folder last.
            options = {};
            host.logic.reset();
            root.deleteRecursively();
        }
    };

    Setup& setup()
    {
        // Built on the first input and shared by all later runs, so opened and the resize count
        // carry over between runs.
        static Setup s;
        return s;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& s = setup();
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    juce::var parsed;
    // Inputs over 4096 bytes, invalid JSON, and JSON that is not an array are skipped without
    // checks.
    if (size > 4096 || juce::JSON::parse (text, parsed).failed() || ! parsed.isArray())
        return 0;
    const auto args = *parsed.getArray();

    for (auto name : { "openUrl", "dismissNotice", "startInstall", "startDownload", "cancelInstall", "getInstallState",
                       "uninstallPlan", "getPluginVersion", "getUiSettings", "setEditorSize", "skipAppUpdate",
                       "applyAppUpdate", "startAppUpdate", "contactSupport" })
    {
        int answers = 0;
        juce::var answer;
        const int resizesBefore = s.host.resizes;
        const int openedBefore = s.opened.size();
        // A false return means the name is not registered. The callback must have been called
        // exactly once by the time invoke returns.
        if (! s.options.invoke (name, args, [&] (juce::var v) { ++answers; answer = v; }))
            std::abort();
        if (answers != 1)
            std::abort();

        const juce::String n (name);
        if (n == "setEditorSize")
        {
            // setEditorSize always answers true, and it posts a size only when it gets at least
            // two arguments.
            if (answer != juce::var (true) || s.host.resizes != resizesBefore + (args.size() >= 2 ? 1 : 0))
                std::abort();
            // Checked only once some resize has happened, since lastWidth and lastHeight start at
            // 0.
            if (s.host.lastWidth < 320 || s.host.lastWidth > 2400 || s.host.lastHeight < 320 || s.host.lastHeight > 2400)
                if (s.host.resizes > 0)
                    std::abort();
        }
        if (n == "openUrl")
        {
            // Handed on only when https and fit to leave the application as it is.
            const bool https = ! args.isEmpty() && args[0].toString().startsWith ("https://")
                            && hub::ExternalOpener::isSafeAddress (args[0].toString());
            // The answer must equal whether the address qualifies, and opened grows by exactly one
            // in that case.
            if (answer != juce::var (https) || s.opened.size() != openedBefore + (https ? 1 : 0))
                std::abort();
        }
        // With no arguments the answer must be void. Otherwise its "ok" must be false.
        if ((n == "startInstall" || n == "startDownload") && (args.isEmpty() ? ! answer.isVoid() : (bool) answer["ok"]))
            std::abort();   // the catalog is empty: nothing can start
    }
    // Cleared so the recorded addresses do not pile up across runs.
    s.opened.clear();
    return 0;
}
