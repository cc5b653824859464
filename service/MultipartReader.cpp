/*
 * Cuts a multipart/form-data body, arriving in pieces of whatever size, into events for a handler.
 * feed appends the new bytes to pending and calls step until that needs more input, reaches the
 * end or fails. Each step removes the bytes it has used, so a delimiter or header split between
 * two feeds is recognised once its remainder arrives. After the preamble the states go round
 * through delimiter, headers and body, once per part, until the closing delimiter. A failure is
 * final: later feeds are refused at once.
 */
#include "MultipartReader.h"

#include "HttpText.h"

#include <algorithm>

namespace korvid::service
{
namespace
{
std::string_view trim (std::string_view s) noexcept
{
    while (! s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix (1);

    while (! s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix (1);

    return s;
}

/** The value of one parameter ("name", "filename", "boundary") of a header value such as
    `form-data; name="title"`, reading the parameters in order so that a ";" inside quotes
    stays part of its value. Some clients put quotes inside a quoted file name unescaped, so a
    quoted value ends at the first quote followed only by blanks and then ";" or the end. */
std::optional<std::string> headerParameter (std::string_view header, std::string_view key)
{
    // Without a ";" find gives npos. Taking the smaller of that and the size leaves rest empty,
    // where substr with npos would throw.
    auto rest = header.substr (std::min (header.size(), header.find (';')));

    while (! rest.empty())
    {
        // At the top of each round rest starts with ";". Both branches below keep to this by
        // leaving it either at the next ";" or empty.
        rest = trim (rest.substr (1)); // the ";"
        const auto eq = rest.find ('=');

        if (eq == std::string_view::npos)
            return std::nullopt;

        const auto name = trim (rest.substr (0, eq));
        auto value = trim (rest.substr (eq + 1));
        std::string_view parsed;

        if (! value.empty() && value.front() == '"')
        {
            auto q = value.find ('"', 1);

            // For filename="a"b.wav" the quote after a is followed by b, so the search goes on to
            // the last quote and the value is a"b.wav.
            for (; q != std::string_view::npos; q = value.find ('"', q + 1))
            {
                const auto after = trim (value.substr (q + 1));

                if (after.empty() || after.front() == ';')
                    break;
            }

            if (q == std::string_view::npos)
                return std::nullopt; // an opening quote without its closing one

            // q is the index of the closing quote: in "title" with its quotes q is 6, so five
            // characters are taken from index 1. An empty pair of quotes gives an empty value,
            // which still counts as present.
            parsed = value.substr (1, q - 1);
            rest = trim (value.substr (q + 1));
        }
        else
        {
            const auto semi = value.find (';');
            parsed = trim (value.substr (0, semi));
            rest = semi == std::string_view::npos ? std::string_view {} : value.substr (semi);
        }

        if (equalsIgnoringCase (name, key))
            return std::string (parsed);
    }

    return std::nullopt;
}
}

std::optional<std::string> MultipartReader::boundaryOf (std::string_view contentType)
{
    const auto type = trim (contentType.substr (0, contentType.find (';')));

    if (! equalsIgnoringCase (type, "multipart/form-data"))
        return std::nullopt;

    auto boundary = headerParameter (contentType, "boundary");

    // RFC 2046: 1 to 70 characters, and never a line break (it would end the delimiter line).
    if (! boundary || boundary->empty() || boundary->size() > 70)
        return std::nullopt;

    for (const auto c : *boundary)
        if (c < ' ' || c > '~')
            return std::nullopt;

    return boundary;
}

// The handler is kept by reference and must outlive the reader. The delimiter includes the line
// break in front of the boundary, so that break is not delivered as the last two bytes of a part's
// data.
MultipartReader::MultipartReader (std::string_view boundary, Handler& h)
    : handler (h), delimiter ("\r\n--" + std::string (boundary))
{
    // The first delimiter may open the body without a line break in front of it.
    pending = "\r\n";
}

// Always returns false, so callers can fail and return in one statement. An empty reason is used
// when the handler refused, which leaves error() empty.
bool MultipartReader::fail (std::string why)
{
    state = State::failed;
    failure = std::move (why);
    pending.clear();
    return false;
}

bool MultipartReader::feed (const std::uint8_t* data, std::size_t size)
{
    if (state == State::failed)
        return false;

    if (state == State::epilogue)
        return true; // whatever follows the closing delimiter is not part of the form

    pending.append (reinterpret_cast<const char*> (data), size);

    // A single feed may hold several whole parts, so the machine moves on as long as it makes
    // progress.
    while (step())
    {
    }

    return state != State::failed;
}

// One move of the state machine; false when it needs more bytes (or has failed).
bool MultipartReader::step()
{
    switch (state)
    {
        case State::preamble:
        {
            const auto at = pending.find (delimiter);

            if (at == std::string::npos)
            {
                // Text before the first delimiter is dropped, but it has to be kept while the
                // search goes on. The limit stops pending from growing with the body.
                if (pending.size() > maxHeaderBytes)
                    return fail ("the form has no opening boundary");

                return false;
            }

            pending.erase (0, at + delimiter.size());
            state = State::afterDelimiter;
            return true;
        }

        case State::afterDelimiter:
        {
            // Two bytes after the blanks are needed to decide: "--" closes the form, CR LF starts
            // a part. A lone "-" or CR has to wait for the next feed.
            auto blanks = pending.find_first_not_of (" \t");

            if (blanks == std::string::npos || pending.size() - blanks < 2)
            {
                if (pending.size() > 256)
                    return fail ("a form boundary line is malformed");

                return false;
            }

            const auto mark = pending.substr (blanks, 2);

            // The closing mark counts only directly behind the boundary. With blanks in between,
            // "--" falls through to the malformed case.
            if (mark == "--" && blanks == 0)
            {
                pending.clear();
                state = State::epilogue;
                return false;
            }

            if (mark != "\r\n")
                return fail ("a form boundary line is malformed");

            pending.erase (0, blanks + 2);
            state = State::headers;
            return true;
        }

        case State::headers:
        {
            // A part without header lines starts its data right after the empty line.
            const auto end =
                pending.compare (0, 2, "\r\n") == 0 ? std::string::size_type (0) : pending.find ("\r\n\r\n");

            if (end == std::string::npos)
            {
                if (pending.size() > maxHeaderBytes)
                    return fail ("a form part's header is too long");

                return false;
            }

            // The check above sees only unfinished headers. A block that came in whole within one
            // large feed is measured here.
            if (end > maxHeaderBytes)
                return fail ("a form part's header is too long");

            const std::string block = pending.substr (0, end);
            pending.erase (0, end == 0 ? 2 : end + 4);

            // readHeaders may have set the failed state, so this must return before the next line
            // would overwrite it with body.
            if (! readHeaders (block))
                return false;

            state = State::body;
            return true;
        }

        case State::body:
        {
            const auto at = pending.find (delimiter);

            if (at == std::string::npos)
            {
                // Hand on everything that cannot be the start of a delimiter.
                if (pending.size() >= delimiter.size())
                {
                    // The last bytes, one fewer than the delimiter's length, may be the beginning
                    // of a delimiter and are held back. With boundary "abc" the delimiter has 7
                    // bytes, so of 100 pending bytes 94 are handed on and 6 stay.
                    const auto safe = pending.size() - (delimiter.size() - 1);

                    if (! handler.partData (reinterpret_cast<const std::uint8_t*> (pending.data()), safe))
                        return fail ({});

                    pending.erase (0, safe);
                }

                return false;
            }

            // With the delimiter at the very front there is nothing left to pass on, so partData
            // is not called with a size of zero. A part without data gets just partBegins and
            // partEnds.
            if (at > 0 && ! handler.partData (reinterpret_cast<const std::uint8_t*> (pending.data()), at))
                return fail ({});

            if (! handler.partEnds())
                return fail ({});

            pending.erase (0, at + delimiter.size());
            state = State::afterDelimiter;
            return true;
        }

        case State::epilogue:
        case State::failed:
            return false;
    }

    return false;
}

// Collects all header lines before it calls partBegins, so the handler sees the complete part
// whatever the order of the lines. Headers other than the two handled here are ignored. An empty
// block passes the loop and is refused for its missing Content-Disposition.
bool MultipartReader::readHeaders (std::string_view block)
{
    MultipartPart part;
    bool disposition = false;

    while (! block.empty())
    {
        const auto eol = block.find ("\r\n");
        const auto line = block.substr (0, eol);
        // The block was cut before its final line break, so the last line has no CR LF and ends
        // the loop.
        block = eol == std::string_view::npos ? std::string_view {} : block.substr (eol + 2);

        const auto colon = line.find (':');

        if (colon == std::string_view::npos)
            return fail ("a form part's header is malformed");

        const auto name = trim (line.substr (0, colon));
        const auto value = trim (line.substr (colon + 1));

        if (equalsIgnoringCase (name, "Content-Disposition"))
        {
            const auto kind = trim (value.substr (0, value.find (';')));

            if (! equalsIgnoringCase (kind, "form-data"))
                return fail ("a form part is not form-data");

            auto fieldName = headerParameter (value, "name");

            if (! fieldName || fieldName->empty())
                return fail ("a form part has no name");

            part.name = std::move (*fieldName);
            // Stays empty without a "filename" parameter, which is how a handler tells a plain
            // field from a file. A present but blank file name still marks a file.
            part.fileName = headerParameter (value, "filename");
            disposition = true;
        }
        else if (equalsIgnoringCase (name, "Content-Type"))
        {
            part.contentType = std::string (value);
        }
    }

    if (! disposition)
        return fail ("a form part has no Content-Disposition");

    if (! handler.partBegins (part))
        return fail ({});

    return true;
}
}
