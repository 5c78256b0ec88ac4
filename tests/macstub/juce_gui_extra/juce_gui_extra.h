#pragma once
// The framework's juce_gui_extra as its macOS build declares it: everything of this
// machine's build, and the holder of a native view that only the macOS build has.
#include_next <juce_gui_extra/juce_gui_extra.h>

namespace juce
{
    class NSViewComponent : public Component
    {
    public:
        NSViewComponent();
        ~NSViewComponent() override;
        void setView (void* nsView);
        void* getView() const;
    };
}
