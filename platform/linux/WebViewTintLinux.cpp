#include "platform/WebViewTint.h"

namespace tarvo
{
    // On Linux the view lives in the helper process, which paints the view and its
    // plug in the window's light grey from the start (webhost/webhost.c), and the
    // component behind it paints the same colour; there is nothing to look for here,
    // so the tint counts as done once the window has a native view.
    void* findWebView (void* nativeView)
    {
        return nativeView;
    }

    bool tintWebViewBackground (void* nativeView, bool)
    {
        return findWebView (nativeView) != nullptr;
    }
}
