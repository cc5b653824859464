// orvo Uploader: turns every finished bounce into a listen link.

#include "KorvidHelperApp.h"

START_JUCE_APPLICATION (KorvidHelperApp)
