#pragma once
// Where a network end delivers the talkback that reaches it: mono speech and its sample rate.

namespace korvid
{
class TalkbackSink
{
public:
    virtual ~TalkbackSink() = default;
    /** samples: count mono floats; sampleRate 0 or less means the listener's own rate. */
    virtual void receive (const float* samples, int count, double sampleRate) = 0;
};
}
