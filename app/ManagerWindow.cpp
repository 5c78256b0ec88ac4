/*
 * Builds the application's window around a web view and answers the view's resource requests.
 * serveResource maps a request path to one of two places: the compiled-in page files, or
 * fromCacheDir for "mascots/" and "banners/" paths. Both routes pass the name through decodedPart
 * before any lookup. The constructor clears leftovers and prepares the manager logic. It then
 * creates the web view, whose options carry the resource provider and the native functions bound
 * to this window. Tinting the web view background needs the native peer, so the constructor tries
 * it once and the timer retries until it succeeds.
 */
#include "app/ManagerWindow.h"

#include "app/NativeFunctions.h"
#include "core/Identity.h"
#include "core/Utf8Text.h"
#include "platform/WebViewTint.h"
#include "platform/WindowRepaintRate.h"
#include "selfupdate/SelfUpdater.h"

#include <BinaryData.h>

#include <cstring>
#include <string>

namespace
{
    // Light grey, set as the window background in the constructor, where lightBackground is also
    // set to true for the web view tint.
    const juce::Colour windowBackground (227, 229, 232);

    // One part of a request path, percent-decoded. Refused (empty) when a "%" is not
    // followed by two hex digits, or when the decoded bytes are not well-formed UTF-8
    // or hold a NUL, "/" or "\\", so that a decoded part can never reach another
    // folder or cut a name short.
    std::optional<juce::String> decodedPart (const juce::String& part)
    {
        // Works on the UTF-8 bytes, so "%C3%A9" becomes two bytes: 0xC3 (12*16+3 = 195) and 0xA9.
        // They only count as one character once the check below passes.
        const char* s = part.toRawUTF8();
        const size_t n = std::strlen (s);
        std::string bytes;
        bytes.reserve (n);
        for (size_t i = 0; i < n; ++i)
        {
            if (s[i] != '%')
            {
                bytes += s[i];
                continue;
            }
            // A "%" needs two more bytes. For "%4", n = 2 and i + 2 = 2 is not below n, so the
            // part is refused.
            if (i + 2 >= n)
                return std::nullopt;
            const int hi = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) s[i + 1]);
            const int lo = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) s[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            bytes += (char) (hi * 16 + lo);
            i += 2;
        }

        // The explicit length 3 puts the NUL into the searched set; a plain literal would end
        // before it.
        if (bytes.find_first_of (std::string ("/\\\0", 3)) != std::string::npos)
            return std::nullopt;

        // The decoded text, encoded again, must equal the raw bytes; any difference refuses the
        // part.
        const auto text = hub::Utf8Text::fromCodePoints (hub::Utf8Text::decode (bytes.data(), bytes.size()));
        if (bytes != text.toRawUTF8())
            return std::nullopt;
        return text;
    }

    tarvo::WebBrowserComponent::Resource makeResource (const void* bytes, size_t size, const juce::String& mime)
    {
        tarvo::WebBrowserComponent::Resource r;
        const auto* p = static_cast<const std::byte*> (bytes);
        r.data.assign (p, p + size);
        r.mimeType = mime;
        return r;
    }
}

// The suffix match is case-sensitive, so "x.SVG" gets "application/octet-stream". The caller has
// already cut any query.
juce::String mimeForFile (const juce::String& path)
{
    if (path.endsWith (".html"))                          return "text/html";
    if (path.endsWith (".css"))                           return "text/css";
    if (path.endsWith (".js") || path.endsWith (".mjs"))  return "text/javascript";
    if (path.endsWith (".svg"))                           return "image/svg+xml";
    return "application/octet-stream";
}

std::optional<tarvo::WebBrowserComponent::Resource> ManagerWindow::fromCacheDir (const juce::File& folder,
                                                                                const juce::String& relativePath)
{
    // "mascots/x.svg" gives "x.svg". A deeper "mascots/a/b.svg" gives "a/b.svg", which decodedPart
    // refuses for its "/".
    const auto decoded = decodedPart (relativePath.fromFirstOccurrenceOf ("/", false, false));
    if (! decoded.has_value() || decoded->isEmpty() || *decoded == "." || *decoded == "..")
        return std::nullopt;
    const auto& name = *decoded;

    // Existence is checked before the parent check; a missing name and one outside the folder both
    // end empty.
    const auto candidate = folder.getChildFile (name);
    if (! candidate.existsAsFile())
        return std::nullopt;

    // Only files directly inside the folder: this refuses further separators and
    // names that climb out with "..".
    if (candidate.getParentDirectory() != folder)
        return std::nullopt;

    juce::MemoryBlock bytes;
    if (! candidate.loadFileAsData (bytes))
        return std::nullopt;

    return makeResource (bytes.getData(), bytes.getSize(), mimeForFile (name));
}

std::optional<tarvo::WebBrowserComponent::Resource> ManagerWindow::serveResource (const juce::String& path,
                                                                                 const juce::File& mascotDir,
                                                                                 const juce::File& bannerDir)
{
    juce::String relative;
    // For example, "/mascots/x.svg?v=2" becomes "mascots/x.svg": the leading "/" and the query are
    // cut before routing.
    if (path.isEmpty() || path == "/")
        relative = "index.html";
    else
        relative = path.fromFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false);

    // The prefix test runs on the raw, undecoded path, so "mascots%2Fx.svg" is not routed here. It
    // reaches decodedPart below, which refuses it for the decoded "/".
    if (relative.startsWith ("mascots/"))
        return fromCacheDir (mascotDir, relative);

    if (relative.startsWith ("banners/"))
        return fromCacheDir (bannerDir, relative);

    const auto name = decodedPart (relative);
    if (! name.has_value())
        return std::nullopt;

    // Scans the compiled-in table by original file name; if a match's data cannot be fetched, the
    // scan goes on.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (*name == BinaryData::originalFilenames[i])
        {
            int size = 0;
            if (const auto* bytes = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size))
                return makeResource (bytes, (size_t) size, mimeForFile (*name));
        }
    }

    return std::nullopt;
}

void ManagerWindow::cleanLeftovers (const juce::File& updateDir, const juce::File& downloadDir)
{
    hub::SelfUpdater::cleanUpdateFolder (updateDir);

    // Non-recursive and files only. A file that cannot be deleted stays, and start-up continues.
    for (const auto& f : downloadDir.findChildFiles (juce::File::findFiles, false, "*"))
        (void) f.deleteFile();
}

ManagerWindow::ManagerWindow (ManagerLogic::Config config)
    : juce::DocumentWindow (hub::identity::appName, juce::Colours::black,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      logic (std::move (config))
{
    // Runs before the logic loads anything, so stale packages and partial downloads from an
    // earlier run are gone first.
    cleanLeftovers (logic.folders().update(), logic.folders().downloads());
    logic.repairPluginFolders();

    (void) logic.loadCachedCatalog();

    // Created after logic is set up, because buildOptions copies logic's folders and binds the
    // native functions to this window.
    webView = std::make_unique<tarvo::WebBrowserComponent> (buildOptions());

    setUsingNativeTitleBar (true);
    // The window does not own the web view; webView keeps it, which is why the destructor detaches
    // it before the reset.
    setContentNonOwned (webView.get(), false);
    setResizable (false, false);
    centreWithSize (560, 640);

    lightBackground = true;
    setBackgroundColour (windowBackground);

    // The peer can still be missing before setVisible; in that case the timer started below keeps
    // trying.
    if (auto* peer = getPeer())
        (void) tarvo::tintWebViewBackground (peer->getNativeHandle(), lightBackground);

    setVisible (true);
    tarvo::repaintNow (*this);   // the background at once, not at the capped repaint timer's next beat

    webView->goToURL (tarvo::WebBrowserComponent::getResourceProviderRoot());

    // The timer retries the tint every 120 ms until it succeeds.
    startTimer (120);
}

ManagerWindow::~ManagerWindow()
{
    // Stopping the timer first keeps timerCallback from reaching the peer during teardown. The
    // content is cleared before webView is destroyed, so the window never points at a deleted
    // component.
    stopTimer();
    clearContentComponent();
    webView.reset();
}

tarvo::WebBrowserComponent::Options ManagerWindow::buildOptions()
{
    // The provider may run on a background thread: it gets its own copy of the
    // folders, an immutable value.
    auto options = tarvo::WebBrowserComponent::Options {}
                       .withNativeIntegrationEnabled()
                       .withResourceProvider ([folders = logic.folders()] (const juce::String& path)
                                              {
                                                  return serveResource (path, folders.mascots(), folders.banners());
                                              });
    // addAll binds the functions to this window as NativeHost, so they reach logic and
    // postContentSize.
    return NativeFunctions::addAll (std::move (options), *this);
}

void ManagerWindow::closeButtonPressed()
{
    // Quitting goes through the application, whose shutdown destroys this window.
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void ManagerWindow::postContentSize (int width, int height)
{
    // The resize waits for the message loop; the SafePointer makes it do nothing if the window is
    // deleted first.
    juce::Component::SafePointer<ManagerWindow> safe (this);
    juce::MessageManager::callAsync ([safe, width, height]
                                     {
                                         if (auto* w = safe.getComponent())
                                             w->setContentComponentSize (width, height);
                                     });
}

void ManagerWindow::timerCallback()
{
    if (auto* peer = getPeer())
    {
        // While a peer exists, each tick retries the tint and stops only on success. Without a
        // peer, the timer stops only if an earlier tick already tinted.
        backgroundTinted = tarvo::tintWebViewBackground (peer->getNativeHandle(), lightBackground);
        if (backgroundTinted)
            stopTimer();
        return;
    }

    if (backgroundTinted)
        stopTimer();
}
