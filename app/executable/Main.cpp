/*
 * Starts the framework's event loop with TarvoFernhallApp as the application.
 */
#include "app/TarvoFernhallApp.h"

START_JUCE_APPLICATION (TarvoFernhallApp)
