// Whatever a client sends through the stand-in service's own parsers: multipart bodies cut into
// pieces of any size, queries and form bodies, content types and sign-in callbacks.

#include "service/HttpText.h"
#include "service/MultipartReader.h"
#include "service/SignInCallback.h"

#include <string>

namespace
{
struct Sink final : korvid::service::MultipartReader::Handler
{
    bool inPart = false;

    bool partBegins (const korvid::service::MultipartPart& part) override
    {
        if (inPart || part.name.empty())
            __builtin_trap(); // parts never nest and always have a name

        inPart = true;
        return true;
    }

    bool partData (const std::uint8_t*, std::size_t) override
    {
        if (! inPart)
            __builtin_trap();

        return true;
    }

    bool partEnds() override
    {
        inPart = false;
        return true;
    }
};
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace korvid::service;

    if (size == 0)
        return 0;

    const std::string_view text (reinterpret_cast<const char*> (data + 1), size - 1);

    Sink sink;
    MultipartReader reader ("fuzzb0undary", sink);
    const std::size_t piece = std::size_t (data[0] % 64) + 1;

    for (std::size_t i = 0; i < text.size(); i += piece)
        if (! reader.feed (reinterpret_cast<const std::uint8_t*> (text.data() + i), std::min (piece, text.size() - i)))
            break;

    (void)MultipartReader::boundaryOf (text);
    (void)parseQuery (text);
    (void)isValidUtf8 (text);

    if (const auto withToken = callbackWithToken (text, "t0ken"))
    {
        for (const auto c : *withToken)
            if (c <= ' ' || c > '~' || c == '#')
                __builtin_trap(); // what goes into a Location header stays one plain line

        if (! isAllowedCallback (*withToken))
            __builtin_trap();

        // The listener finds one token, the one just issued (unless another field's escape is broken).
        if (const auto fields = parseQuery (withToken->substr (withToken->find ('?') + 1)))
        {
            int tokens = 0;

            for (const auto& [name, value] : *fields)
                if (name == "token" && (++tokens > 1 || value != "t0ken"))
                    __builtin_trap();

            if (tokens != 1)
                __builtin_trap();
        }
    }

    return 0;
}
