#pragma once
// A streaming reader of multipart/form-data bodies: bytes go in as they arrive from the socket,
// parts come out as events, and no part's data is ever held whole.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvid::service
{
struct MultipartPart
{
    std::string name;
    std::optional<std::string> fileName; // present for a file part
    std::string contentType;             // "" when the part names none
};

class MultipartReader
{
public:
    /** Receives the parts in order; returning false stops the reader (the handler says why). */
    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual bool partBegins (const MultipartPart& part) = 0;
        virtual bool partData (const std::uint8_t* data, std::size_t size) = 0;
        virtual bool partEnds() = 0;
    };

    /** The boundary of a "multipart/form-data; boundary=..." content type, or nothing. */
    static std::optional<std::string> boundaryOf (std::string_view contentType);

    MultipartReader (std::string_view boundary, Handler& handler);

    /** Reads the next bytes of the body; false once the body is malformed or the handler stopped. */
    bool feed (const std::uint8_t* data, std::size_t size);

    /** Whether the closing delimiter was read (call once the body has ended). */
    bool complete() const noexcept { return state == State::epilogue; }

    /** Why the body was refused ("" while it is fine, or when the handler stopped it). */
    const std::string& error() const noexcept { return failure; }

    static constexpr std::size_t maxHeaderBytes = 8192;

private:
    enum class State
    {
        preamble,
        afterDelimiter,
        headers,
        body,
        epilogue,
        failed
    };

    bool step();
    bool fail (std::string why);
    bool readHeaders (std::string_view block);

    Handler& handler;
    std::string delimiter; // CR LF "--" boundary
    std::string pending;
    State state = State::preamble;
    std::string failure;
};
}
