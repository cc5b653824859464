#pragma once
// Where the network sender takes program audio from: interleaved stereo frames, a packet at a time.

namespace korvid
{
class ProgramSource
{
public:
    virtual ~ProgramSource() = default;
    /** Reads exactly frames interleaved stereo frames into out when that many are ready; false, with
        nothing read, otherwise. */
    virtual bool read (float* out, int frames) = 0;
};
}
