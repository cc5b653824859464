// Any blob as the receiver plug-in's state. Nothing may crash; a latency read is finite; and what
// a blob yields, written again and read back, yields the same, to the bit and the byte.

#include "receiver/ReceiverState.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using korvid::ReceiverState;

    const auto state = ReceiverState::read (data, size);

    if (state.latencyMs && ! std::isfinite (*state.latencyMs))
        __builtin_trap();

    if (! state.latencyMs)
        return 0;

    const auto text = state.connectionText.value_or (std::string());
    const auto bytes = ReceiverState::write (*state.latencyMs, text);
    const auto again = ReceiverState::read (bytes.data(), bytes.size());

    if (! again.latencyMs || std::memcmp (&*again.latencyMs, &*state.latencyMs, sizeof (float)) != 0
        || again.connectionText != text)
        __builtin_trap();

    return 0;
}
