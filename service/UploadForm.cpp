/*
 * Reads a multipart upload as it streams in and turns it into a link. The callbacks come part by
 * part: text collects in a map of fields, the part named "file" goes to an incoming file on disk,
 * and a broken rule stores its reason and returns false. Once the form is complete, toLink checks
 * the fields together and fills in the link, and commitFile gives the file its final name. Until
 * that commit the file on disk is temporary and goes away with the form.
 */
#include "UploadForm.h"

#include <charconv>

namespace korvid::service
{
namespace
{
// No value at all means off, as an unticked box would send. Other words, such as "yes", give
// nullopt rather than false, so that toLink can refuse them.
std::optional<bool> readSwitch (const std::string& value)
{
    if (value.empty() || value == "0" || value == "false")
        return false;

    if (value == "1" || value == "true")
        return true;

    return std::nullopt;
}

std::string baseName (std::string name)
{
    // Only ever shown as text: keep the last path segment of whatever the client sent.
    const auto slash = name.find_last_of ("/\\");
    return slash == std::string::npos ? name : name.substr (slash + 1);
}
}

UploadForm::UploadForm (const UploadFiles* f, std::int64_t maxBytes, std::shared_ptr<LoggedRequest> l)
    : files (f), maxFileBytes (maxBytes), log (std::move (l))
{
}

bool UploadForm::refuse (std::string why)
{
    refused = std::move (why);
    return false;
}

bool UploadForm::partBegins (const MultipartPart& part)
{
    // The count rises before the check, so with a limit of 32 the 33rd part is the first refused,
    // and it gets no log entry.
    if (++parts > maxParts)
        return refuse ("the form has too many parts.");

    if (log)
        log->form.push_back ({ part.name, part.fileName, part.contentType, std::nullopt, 0 });

    currentName = part.name;
    inFile = part.name == "file";

    if (! inFile)
    {
        if (fields.count (part.name) != 0)
            return refuse ("the form has \"" + part.name + "\" twice.");

        // The entry is made even if no data follows, so that a second part of the same name is
        // caught above.
        fields[part.name].clear();
        return true;
    }

    if (sawFile)
        return refuse ("the form has more than one file.");

    sawFile = true;
    fileName = baseName (part.fileName.value_or (std::string {}));
    fileType = part.contentType;

    if (files != nullptr)
    {
        incoming = std::make_unique<UploadFiles::Incoming> (*files);

        if (! incoming->isOpen())
            return refuse ("the service cannot store files right now.");
    }

    return true;
}

bool UploadForm::partData (const std::uint8_t* data, std::size_t size)
{
    if (log && ! log->form.empty())
        log->form.back().bytes += std::int64_t (size);

    if (! inFile)
    {
        auto& value = fields[currentName];

        // Checked before appending, so a stored value never grows past the limit, however the data
        // is split up.
        if (value.size() + size > maxTextBytes)
            return refuse ("the form's \"" + currentName + "\" is too long.");

        value.append (reinterpret_cast<const char*> (data), size);
        return true;
    }

    // Counted also when no file is kept: the size limit here and the empty-file check in toLink
    // both rest on this number.
    fileBytes += std::int64_t (size);

    if (fileBytes > maxFileBytes)
    {
        tooBig = true;
        // Dropping the incoming file removes what had been written of it.
        incoming.reset();
        return refuse ("that file is too big for your account.");
    }

    if (incoming && ! incoming->write (data, size))
        return refuse ("the service cannot store files right now.");

    return true;
}

bool UploadForm::partEnds()
{
    if (log && ! inFile && ! log->form.empty())
        log->form.back().value = fields[currentName];

    inFile = false;
    return true;
}

// The link is written only after the last check, so a refused form leaves it untouched.
bool UploadForm::toLink (Link& link, std::string& why) const
{
    auto field = [this] (const char* name)
    {
        const auto it = fields.find (name);
        return it != fields.end() ? it->second : std::string {};
    };

    if (! sawFile)
    {
        why = "the form has no file.";
        return false;
    }

    if (fileBytes == 0)
    {
        why = "the file is empty.";
        return false;
    }

    for (const auto& [name, value] : fields)
        if (! isValidUtf8 (value))
        {
            why = "the form's \"" + name + "\" is not utf-8 text.";
            return false;
        }

    if (! isValidUtf8 (fileName))
    {
        why = "the file name is not utf-8 text.";
        return false;
    }

    const auto expiry = field ("expiry");
    int days = 7;

    if (! expiry.empty())
    {
        // The number must be the whole text: "30" passes, "30d" stops before the end, and "400"
        // parses but is out of range.
        const auto [end, ec] = std::from_chars (expiry.data(), expiry.data() + expiry.size(), days);

        if (ec != std::errc {} || end != expiry.data() + expiry.size() || days < 1 || days > 365)
        {
            why = "the expiry is not a number of days from 1 to 365.";
            return false;
        }
    }

    const auto pin = field ("pin");

    if (! isPin (pin))
    {
        why = "the pin is not up to 12 digits.";
        return false;
    }

    const auto burn = readSwitch (field ("burn"));
    const auto download = readSwitch (field ("download"));

    if (! burn || ! download)
    {
        why = "burn and download are \"1\" or empty.";
        return false;
    }

    auto title = field ("title");

    // "mix.v2.wav" becomes "mix.v2" and a name without a dot stays whole; ".wav" leaves nothing
    // and falls through to "untitled".
    if (title.empty())
        title = fileName.substr (0, fileName.rfind ('.'));

    if (title.empty())
        title = "untitled";

    const auto origin = field ("origin");

    if (origin.size() > 32 || (! origin.empty() && ! isPrintableToken (origin)))
    {
        why = "the origin is not a short word.";
        return false;
    }

    link.title = title;
    link.message = field ("message");
    link.pin = pin;
    link.burn = *burn;
    link.expiryDays = *burn ? 1 : days;
    link.allowDownload = *download;
    link.origin = origin.empty() ? "bounce" : origin;
    link.fileName = fileName;
    link.contentType = isPrintableToken (fileType) && fileType.size() <= 100 ? fileType : "application/octet-stream";
    link.size = fileBytes;
    return true;
}

std::string UploadForm::commitFile()
{
    return incoming ? incoming->commit() : std::string {};
}
}
