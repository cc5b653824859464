/*
 * Feeds hand-built multipart bodies to MultipartReader and checks the parts, the errors and the
 * boundaries it finds. read() cuts a body into pieces of a chosen size and feeds them in order,
 * while Collected, as the reader's handler, joins what comes back into whole parts. The tests then
 * compare those parts, or the error text, with what went in. Bodies must use the boundary
 * "b0undary", the default that read() gives the reader.
 */
#include "service/MultipartReader.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvid::service;

namespace
{
/** Collects what the reader hands on. */
struct Collected final : MultipartReader::Handler
{
    // One form part put together again. The flag ended tells a part that was closed from one that
    // merely stopped receiving data.
    struct Part
    {
        MultipartPart head;
        std::string data;
        bool ended = false;
    };

    std::vector<Part> parts;

    // All three callbacks return true, so the handler never gives the reader a reason to stop.
    bool partBegins (const MultipartPart& part) override
    {
        parts.push_back ({ part, {}, false });
        return true;
    }

    bool partData (const std::uint8_t* data, std::size_t size) override
    {
        // One part's data may arrive over several calls, so it is appended. This relies on
        // partBegins having come first, since back() needs a part to exist.
        parts.back().data.append (reinterpret_cast<const char*> (data), size);
        return true;
    }

    bool partEnds() override
    {
        parts.back().ended = true;
        return true;
    }
};

// True only if each piece was accepted and the body was complete at the end. The error text is
// copied only when feed() refuses a piece, so a body that is merely cut short leaves it untouched.
bool read (const std::string& body, Collected& out, std::size_t pieceSize, std::string* error = nullptr,
           const std::string& boundary = "b0undary")
{
    MultipartReader reader (boundary, out);

    // The last piece may be shorter: 10 bytes in pieces of 4 go in as 4, 4 and 2. A piece size of
    // 0 would never advance.
    for (std::size_t i = 0; i < body.size(); i += pieceSize)
        if (! reader.feed (reinterpret_cast<const std::uint8_t*> (body.data() + i),
                           std::min (pieceSize, body.size() - i)))
        {
            if (error != nullptr)
                *error = reader.error();

            return false;
        }

    return reader.complete();
}

// Begins with the line end of the boundary before it and finishes with the next boundary, its line
// still open. Fields can therefore be chained, and whatever follows the last one must supply CR LF
// or the closing "--".
std::string field (const std::string& name, const std::string& value)
{
    return "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--b0undary";
}

// The shape the deliverables send: no preamble, text fields, then the file, then "--" CR LF.
const std::string fileBytes = std::string ("RIFF\0\0\r\n--b0undar\r\n-", 21) + std::string (3000, 'x') + "\r\n--b0";
// The file's bytes contain near misses such as "--b0undar" and end in "--b0", which the reader
// must hand on as data. Strings at this level are initialised from top to bottom, so fileBytes has
// to stay above this one.
const std::string takeForm = "--b0undary" + field ("title", "a \"quoted\"\r\ntwo-line title") + field ("message", "")
                             + field ("expiry", "7")
                             + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"take 1.wav\"\r\n"
                               "Content-Type: audio/wav\r\nContent-Transfer-Encoding: binary\r\n\r\n"
                             + fileBytes + "\r\n--b0undary--\r\n";
}

TEST (MultipartReader, ReadsEveryPartWhereverTheBodyIsCut)
{
    // Pieces of one byte split every boundary and header, and the last size feeds the body in one
    // go.
    for (const std::size_t piece : { std::size_t (1), std::size_t (2), std::size_t (7), std::size_t (13),
                                     std::size_t (64), std::size_t (1000), takeForm.size() })
    {
        Collected got;
        ASSERT_TRUE (read (takeForm, got, piece)) << "pieces of " << piece;
        ASSERT_EQ (got.parts.size(), 4u);
        EXPECT_EQ (got.parts[0].head.name, "title");
        EXPECT_EQ (got.parts[0].data, "a \"quoted\"\r\ntwo-line title");
        EXPECT_EQ (got.parts[1].data, "");
        EXPECT_EQ (got.parts[2].data, "7");
        // A text field has no file name at all, which differs from having an empty one.
        EXPECT_FALSE (got.parts[0].head.fileName.has_value());
        EXPECT_EQ (got.parts[3].head.name, "file");
        EXPECT_EQ (got.parts[3].head.fileName.value_or ("?"), "take 1.wav");
        EXPECT_EQ (got.parts[3].head.contentType, "audio/wav");
        EXPECT_EQ (got.parts[3].data, fileBytes) << "pieces of " << piece;

        for (const auto& p : got.parts)
            EXPECT_TRUE (p.ended);
    }
}

TEST (MultipartReader, ReadsParametersAsClientsWriteThem)
{
    // An empty fileName here means that the part carries none, because the check turns a missing
    // name into "".
    struct Case
    {
        std::string disposition, name, fileName;
    };

    // The second row hides a name parameter inside quotes, where it must count as text. The last
    // has capitals and stray spaces, which must not matter.
    const std::vector<Case> cases {
        { "form-data; name=\"file\"; filename=\"my \"take\".wav\"", "file", "my \"take\".wav" }, // quotes unescaped
        { "form-data; filename=\"a;name=evil\"; name=\"file\"", "file", "a;name=evil" },
        { "form-data; name=title", "title", "" },
        { "FORM-DATA;NAME=\"x\" ; FILENAME = \"y.wav\"", "x", "y.wav" },
    };

    for (const auto& c : cases)
    {
        Collected got;
        const auto body = "--b0undary\r\nContent-Disposition: " + c.disposition + "\r\n\r\nv\r\n--b0undary--";
        ASSERT_TRUE (read (body, got, 5)) << c.disposition;
        ASSERT_EQ (got.parts.size(), 1u);
        EXPECT_EQ (got.parts[0].head.name, c.name);
        EXPECT_EQ (got.parts[0].head.fileName.value_or (""), c.fileName);
    }
}

TEST (MultipartReader, RefusesMalformedBodies)
{
    // Each body is paired with the exact error expected. The long header row never reaches the
    // header's end, so the refusal has to come from its length.
    const std::vector<std::pair<std::string, std::string>> cases {
        { std::string (9000, 'z'), "the form has no opening boundary" },
        { "--b0undary\r\nno colon here\r\n\r\nv\r\n--b0undary--", "a form part's header is malformed" },
        { "--b0undary\r\nContent-Type: text/plain\r\n\r\nv\r\n--b0undary--", "a form part has no Content-Disposition" },
        { "--b0undary\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nv\r\n--b0undary--",
          "a form part is not form-data" },
        { "--b0undary\r\nContent-Disposition: form-data; filename=\"a\"\r\n\r\nv\r\n--b0undary--",
          "a form part has no name" },
        { "--b0undary\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--b0undary--",
          "a form part has no name" },
        { "--b0undary\r\nX: " + std::string (9000, 'h'), "a form part's header is too long" },
        { "--b0undaryXX\r\n", "a form boundary line is malformed" },
    };

    for (const auto& [body, why] : cases)
    {
        Collected got;
        std::string error;
        EXPECT_FALSE (read (body, got, 3, &error)) << why;
        // An empty text here would mean that the body was only found incomplete, not refused while
        // being fed.
        EXPECT_EQ (error, why);
    }
}

TEST (MultipartReader, IsIncompleteWithoutItsClosingBoundary)
{
    Collected got;
    // Dropping four bytes removes the final "--" and CR LF, and what remains ends like a boundary
    // between two parts.
    EXPECT_FALSE (read (takeForm.substr (0, takeForm.size() - 4), got, 100));
    EXPECT_TRUE (read (takeForm.substr (0, takeForm.size() - 2), got, 100)); // the final CR LF may be missing
}

TEST (MultipartReader, FindsTheBoundaryOfTheContentType)
{
    EXPECT_EQ (MultipartReader::boundaryOf ("multipart/form-data; boundary=abc123").value_or ("?"), "abc123");
    // The media type matches in any case, and the quotes are not part of the boundary.
    EXPECT_EQ (MultipartReader::boundaryOf ("Multipart/Form-Data; charset=x; boundary=\"a b\"").value_or ("?"), "a b");
    EXPECT_FALSE (MultipartReader::boundaryOf ("multipart/form-data").has_value());
    EXPECT_FALSE (MultipartReader::boundaryOf ("multipart/form-data; boundary=").has_value());
    EXPECT_FALSE (MultipartReader::boundaryOf ("application/json; boundary=abc").has_value());
    // The multipart standard allows 70 characters at most, so 71 is the first length to refuse.
    EXPECT_FALSE (MultipartReader::boundaryOf ("multipart/form-data; boundary=" + std::string (71, 'a')).has_value());
}
