#include "platform/WebBrowserComponent.h"

#include "platform/ExternalOpener.h"
#include "platform/WebHostProtocol.h"
#include "platform/WebViewAddress.h"

#include <atomic>
#include <CoreGraphics/CGGeometry.h>
#include <objc/message.h>
#include <objc/runtime.h>

namespace tarvo
{
    namespace
    {
        const juce::Colour viewBackground (227, 229, 232);

        // WebKit's values for the navigation delegate (WKNavigationActionPolicy,
        // WKNavigationType) and the user script's injection time.
        constexpr long policyCancel = 0, policyAllow = 1;
        constexpr long navigationLinkActivated = 0;
        constexpr long injectAtDocumentStart = 0;

        template <typename Result = id, typename... Args>
        Result message (id receiver, const char* selector, Args... args)
        {
            using Fn = Result (*) (id, SEL, Args...);
            return reinterpret_cast<Fn> (objc_msgSend) (receiver, sel_registerName (selector), args...);
        }

        id classNamed (const char* name) { return reinterpret_cast<id> (objc_getClass (name)); }
        id make (const char* className) { return message (message (classNamed (className), "alloc"), "init"); }
        id nsString (const juce::String& s) { return message (classNamed ("NSString"), "stringWithUTF8String:", s.toRawUTF8()); }
        juce::String fromNSString (id s)
        {
            if (s == nullptr) return {};
            return juce::String::fromUTF8 (message<const char*> (s, "UTF8String"));
        }
        juce::String addressOf (id request)
        {
            return request != nullptr ? fromNSString (message (message (request, "URL"), "absoluteString")) : juce::String();
        }

        // The owning Impl of a handler object, kept in an ivar named "owner".
        void*& ownerOf (id object)
        {
            auto* ivar = class_getInstanceVariable (object_getClass (object), "owner");
            return *reinterpret_cast<void**> (reinterpret_cast<char*> (object) + ivar_getOffset (ivar));
        }

        struct Method
        {
            const char* selector;
            IMP implementation;
            const char* types;
        };

        Class makeClass (const char* name, const char* protocol, std::initializer_list<Method> methods)
        {
            if (auto* existing = objc_getClass (name))
                return existing;
            Class cls = objc_allocateClassPair (objc_getClass ("NSObject"), name, 0);
            if (auto* p = objc_getProtocol (protocol))
                class_addProtocol (cls, p);
            class_addIvar (cls, "owner", sizeof (void*), (uint8_t) 3, "^v");
            for (auto& m : methods)
                class_addMethod (cls, sel_registerName (m.selector), m.implementation, m.types);
            objc_registerClassPair (cls);
            return cls;
        }

        // Calls a block that takes one NSInteger (a decision handler), through the
        // block layout every Apple compiler uses: the function pointer follows the isa
        // pointer and two ints.
        void callBlock (id block, long value)
        {
            struct Layout { void* isa; int flags; int reserved; void (*invoke) (void*, long); };
            if (block != nullptr)
                reinterpret_cast<Layout*> (block)->invoke (block, value);
        }
    }

    // The system web view (WKWebView) with a URL scheme handler for the page's files, a
    // script message handler for native calls and a navigation delegate that keeps the
    // view on the page. Everything here runs on the message thread (the main thread),
    // where WebKit calls its delegates.
    class WebBrowserComponent::Impl
    {
    public:
        Impl (WebBrowserComponent& ownerIn, const Options& optionsIn)
            : owner (ownerIn), options (optionsIn)
        {
            // WebKit is linked by the build; a system without it (or a broken bundle)
            // gets a text instead of an empty window.
            if (objc_getClass ("WKWebView") == nullptr || objc_getClass ("WKWebViewConfiguration") == nullptr)
            {
                problem = "The page view could not be started: this system's web view is missing.";
                return;
            }

            static Class schemeClass = makeClass ("TarvoFernhallSchemeHandler", "WKURLSchemeHandler",
                { { "webView:startURLSchemeTask:", reinterpret_cast<IMP> (&startTask), "v@:@@" },
                  { "webView:stopURLSchemeTask:", reinterpret_cast<IMP> (&stopTask), "v@:@@" } });
            static Class messageClass = makeClass ("TarvoFernhallMessageHandler", "WKScriptMessageHandler",
                { { "userContentController:didReceiveScriptMessage:", reinterpret_cast<IMP> (&receiveMessage), "v@:@@" } });
            static Class navigationClass = makeClass ("TarvoFernhallNavigationDelegate", "WKNavigationDelegate",
                { { "webView:decidePolicyForNavigationAction:decisionHandler:", reinterpret_cast<IMP> (&decideNavigation), "v@:@@@?" },
                  { "webView:didCommitNavigation:", reinterpret_cast<IMP> (&committed), "v@:@@" },
                  { "webViewWebContentProcessDidTerminate:", reinterpret_cast<IMP> (&contentEnded), "v@:@" } });

            schemeHandler = message (message (reinterpret_cast<id> (schemeClass), "alloc"), "init");
            messageHandler = message (message (reinterpret_cast<id> (messageClass), "alloc"), "init");
            navigationDelegate = message (message (reinterpret_cast<id> (navigationClass), "alloc"), "init");
            ownerOf (schemeHandler) = this;
            ownerOf (messageHandler) = this;
            ownerOf (navigationDelegate) = this;

            id config = make ("WKWebViewConfiguration");
            message<void> (config, "setURLSchemeHandler:forURLScheme:", schemeHandler, nsString ("tarvo"));
            contentController = message (config, "userContentController");
            if (options.getNativeIntegrationEnabled())
                message<void> (contentController, "addScriptMessageHandler:name:", messageHandler, nsString ("tarvoNative"));

            // No context menu on the page: its Reload (and Back, Open Link, ...) would
            // load the page or another address behind the application's back.
            id script = message (message (classNamed ("WKUserScript"), "alloc"), "initWithSource:injectionTime:forMainFrameOnly:",
                                 nsString ("window.addEventListener('contextmenu',function(e){e.preventDefault();},true);"),
                                 injectAtDocumentStart, (BOOL) NO);
            message<void> (contentController, "addUserScript:", script);
            message<void> (script, "release");

            const CGRect frame = CGRectMake (0, 0, 100, 100);
            webView = message (message (classNamed ("WKWebView"), "alloc"), "initWithFrame:configuration:", frame, config);
            message<void> (config, "release");
            if (webView == nullptr)
            {
                problem = "The page view could not be started.";
                return;
            }
            message<void> (webView, "setNavigationDelegate:", navigationDelegate);
            // A file or link dropped on the view would load it as a document of its own
            // (the navigation delegate refuses that too; this keeps it from being offered).
            message<void> (webView, "unregisterDraggedTypes");

            holder.setView (webView);
            owner.addAndMakeVisible (holder);
        }

        ~Impl()
        {
            *alive = false;
            if (webView != nullptr)
            {
                message<void> (webView, "setNavigationDelegate:", (id) nullptr);
                if (options.getNativeIntegrationEnabled())
                    message<void> (contentController, "removeScriptMessageHandlerForName:", nsString ("tarvoNative"));
                holder.setView (nullptr);
                message<void> (webView, "release");
            }
            for (id handler : { schemeHandler, messageHandler, navigationDelegate })
            {
                if (handler != nullptr)
                {
                    ownerOf (handler) = nullptr;   // WebKit may still hold it for a moment
                    message<void> (handler, "release");
                }
            }
        }

        void load (const juce::String& url)
        {
            if (webView == nullptr)
                return;
            ++page;
            lastUrl = url;
            loadedByApp = url;
            id nsUrl = message (classNamed ("NSURL"), "URLWithString:", nsString (url));
            if (nsUrl != nullptr)
            {
                // The request's own spelling is what the navigation delegate will see.
                loadedByApp = fromNSString (message (nsUrl, "absoluteString"));
                message (webView, "loadRequest:", message (classNamed ("NSURLRequest"), "requestWithURL:", nsUrl));
            }
        }

        juce::NSViewComponent& getHolder() { return holder; }
        id getWebView() const { return webView; }
        const juce::String& getProblem() const { return problem; }

    private:
        static void startTask (id self, SEL, id, id task)
        {
            auto* impl = static_cast<Impl*> (ownerOf (self));
            id url = message (message (task, "request"), "URL");
            const auto address = fromNSString (message (url, "absoluteString"));

            // Only the application's own origin, compared whole (tarvo://apple/ is not it).
            std::optional<Resource> resource;
            if (impl != nullptr)
                if (const auto path = WebViewAddress::requestPath (address))
                    resource = impl->options.serve (*path);
            if (resource.has_value() && resource->data.size() > WebHostProtocol::maxResourceBytes)
                resource.reset();

            const int status = resource.has_value() ? 200 : 404;
            const auto mime = resource.has_value() && resource->mimeType.isNotEmpty() ? resource->mimeType : juce::String ("text/plain");
            // The same headers as the Linux view's scheme: nothing kept in a cache, and the
            // page's own origin allowed to read the answer (module scripts and workers
            // are fetched in CORS mode).
            id headers = message (classNamed ("NSMutableDictionary"), "dictionary");
            message<void> (headers, "setObject:forKey:", nsString (mime), nsString ("Content-Type"));
            message<void> (headers, "setObject:forKey:", nsString ("no-store"), nsString ("Cache-Control"));
            message<void> (headers, "setObject:forKey:", nsString (WebViewAddress::origin), nsString ("Access-Control-Allow-Origin"));
            id response = message (message (classNamed ("NSHTTPURLResponse"), "alloc"), "initWithURL:statusCode:HTTPVersion:headerFields:",
                                   url, (long) status, nsString ("HTTP/1.1"), headers);
            message<void> (task, "didReceiveResponse:", response);
            message<void> (response, "release");
            if (resource.has_value())
                message<void> (task, "didReceiveData:", message (classNamed ("NSData"), "dataWithBytes:length:",
                                                                 (const void*) resource->data.data(), (unsigned long) resource->data.size()));
            message<void> (task, "didFinish");
        }

        // Every task is finished before startTask returns: nothing is left to stop.
        static void stopTask (id, SEL, id, id) {}

        static void receiveMessage (id self, SEL, id, id scriptMessage)
        {
            auto* impl = static_cast<Impl*> (ownerOf (self));
            if (impl == nullptr)
                return;

            // Native functions belong to the page alone: its main frame, showing the page's
            // own address. A frame inside it, another file of the application's origin
            // opened as a document, or anything else the view was made to show gets no
            // answer (the Linux helper applies the same rule).
            id frame = message (scriptMessage, "frameInfo");
            if (frame == nullptr || ! message<BOOL> (frame, "isMainFrame")
                || ! WebViewAddress::isPage (addressOf (message (frame, "request")))
                || ! WebViewAddress::isPage (fromNSString (message (message (impl->webView, "URL"), "absoluteString"))))
                return;

            id body = message (scriptMessage, "body");
            if (body != nullptr && message<BOOL> (body, "isKindOfClass:", objc_getClass ("NSString")))
                impl->handleCall (fromNSString (body));
        }

        static void decideNavigation (id self, SEL, id, id action, id decisionHandler)
        {
            auto* impl = static_cast<Impl*> (ownerOf (self));
            if (impl == nullptr)
            {
                callBlock (decisionHandler, policyCancel);
                return;
            }

            // The view shows the page and nothing else, in every frame: a dropped file or
            // link, a script's navigation or a vendor file opened as a document would
            // otherwise sit next to the native functions. A link the user follows to an
            // https address opens in the browser by the same rules as the page's openUrl.
            const auto url = addressOf (message (action, "request"));
            const bool followedLink = message<long> (action, "navigationType") == navigationLinkActivated;
            switch (WebViewAddress::decide (url, impl->loadedByApp, followedLink))
            {
                case WebViewAddress::Navigation::allow:
                    callBlock (decisionHandler, policyAllow);
                    return;
                case WebViewAddress::Navigation::openOutside:
                    (void) impl->opener.openAddress (url);
                    break;
                case WebViewAddress::Navigation::refuse:
                    break;
            }
            callBlock (decisionHandler, policyCancel);
        }

        // A new document in the main frame (a load, a reload, a navigation): answers kept
        // for calls of the document before must not settle the new one's calls, whose
        // ids start again from the beginning.
        static void committed (id self, SEL, id, id)
        {
            if (auto* impl = static_cast<Impl*> (ownerOf (self)))
                ++impl->page;
        }

        // The page's process ended (crashed or was ended by the system): the view is
        // empty. As with the Linux helper, the page is loaded once more; after a second
        // end the window says so instead.
        static void contentEnded (id self, SEL, id)
        {
            auto* impl = static_cast<Impl*> (ownerOf (self));
            if (impl == nullptr)
                return;
            ++impl->page;
            if (! impl->restarted && impl->lastUrl.isNotEmpty())
            {
                impl->restarted = true;
                impl->load (impl->lastUrl);
                return;
            }
            impl->problem = "The page view stopped unexpectedly. Please restart TARVO Fernhall.";
            impl->holder.setVisible (false);
            impl->owner.repaint();
        }

        void handleCall (const juce::String& json)
        {
            const auto call = WebHostProtocol::parseCall (json);
            if (! call.has_value())
                return;

            auto flag = alive;
            auto answered = std::make_shared<std::atomic<bool>> (false);
            const auto callPage = page;
            auto completion = [this, flag, callPage, id = call->id, answered] (juce::var result)
            {
                if (answered->exchange (true))
                    return;
                juce::MessageManager::callAsync ([this, flag, callPage, id, result]
                {
                    if (*flag && page == callPage)
                        answer (WebHostProtocol::resolveLine ("0", id, result));
                });
            };

            if (! options.invoke (call->name, call->args, std::move (completion)))
                answer (WebHostProtocol::rejectLine ("0", call->id, "No native function named " + call->name));
        }

        // Turns a RET line into the script that settles the page's promise.
        void answer (const std::string& line)
        {
            const auto f = juce::StringArray::fromTokens (juce::String (line).trimEnd(), " ", "");
            auto raw = WebHostProtocol::decodeBase64 (f[4].toStdString());
            const auto json = raw.has_value() ? juce::String::fromUTF8 (raw->data(), (int) raw->size()) : juce::String();
            const auto script = "(function(){var n=window.__tarvoNative;if(!n)return;var t=" + juce::JSON::toString (json)
                              + ",v;if(t!==''){try{v=JSON.parse(t);}catch(e){n.complete(" + f[2]
                              + ",false,'The native answer could not be read');return;}}n.complete(" + f[2] + ","
                              + (f[3] == "1" ? "true" : "false") + ",v);})();";
            message<void> (webView, "evaluateJavaScript:completionHandler:", nsString (script), (id) nullptr);
        }

        WebBrowserComponent& owner;
        const Options options;
        std::shared_ptr<bool> alive = std::make_shared<bool> (true);
        juce::NSViewComponent holder;
        hub::ExternalOpener opener;
        id webView = nullptr, schemeHandler = nullptr, messageHandler = nullptr, navigationDelegate = nullptr,
           contentController = nullptr;
        // Counts the documents the view has shown; an answer goes only to the document
        // that made the call.
        int page = 0;
        juce::String lastUrl, loadedByApp, problem;
        bool restarted = false;
    };

    WebBrowserComponent::WebBrowserComponent (const Options& options)
        : WebBrowserComponent (options, getDefaultHelperProgram())
    {
    }

    WebBrowserComponent::WebBrowserComponent (const Options& options, const juce::File&)
    {
        setOpaque (true);
        impl = std::make_unique<Impl> (*this, options);
    }

    WebBrowserComponent::~WebBrowserComponent() { impl.reset(); }

    // The system web view runs in the application itself: no helper program.
    juce::File WebBrowserComponent::getDefaultHelperProgram() { return {}; }

    void WebBrowserComponent::goToURL (const juce::String& url) { impl->load (url); }

    juce::String WebBrowserComponent::getResourceProviderRoot() { return WebViewAddress::root; }

    void WebBrowserComponent::resized() { impl->getHolder().setBounds (getLocalBounds()); }

    void WebBrowserComponent::paint (juce::Graphics& g)
    {
        g.fillAll (viewBackground);
        if (impl != nullptr && impl->getProblem().isNotEmpty())
        {
            g.setColour (juce::Colours::black);
            g.setFont (15.0f);
            g.drawFittedText (impl->getProblem(), getLocalBounds().reduced (24), juce::Justification::centred, 4);
        }
    }

    void* WebBrowserComponent::getEmbeddedViewHandle() const { return impl->getWebView(); }

    juce::String WebBrowserComponent::getProblemText() const { return impl != nullptr ? impl->getProblem() : juce::String(); }
}
