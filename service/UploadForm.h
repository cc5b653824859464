#pragma once
// The upload form of a take or a bounce as it streams in: text fields are kept (each bounded), the
// file goes straight to disk, and the whole is checked before a link is made of it.

#include "MultipartReader.h"
#include "Store.h"
#include "TestControls.h"
#include "UploadFiles.h"

#include <map>
#include <memory>

namespace korvid::service
{
class UploadForm final : public MultipartReader::Handler
{
public:
    static constexpr std::size_t maxTextBytes = 65536;
    static constexpr std::size_t maxParts = 32;

    /** files: where the file goes, or null to read the form without keeping the file (an answer
        set by a test rule); log: the request's log entry, or null. */
    UploadForm (const UploadFiles* files, std::int64_t maxFileBytes, std::shared_ptr<LoggedRequest> log);

    bool partBegins (const MultipartPart& part) override;
    bool partData (const std::uint8_t* data, std::size_t size) override;
    bool partEnds() override;

    /** The file was larger than the account allows. */
    bool fileTooBig() const noexcept { return tooBig; }
    /** Why the handler stopped the form, "" when it did not. */
    const std::string& refusal() const noexcept { return refused; }

    /** Checks the complete form and fills in the link; false with a reason for the user when the
        form cannot become a link. */
    bool toLink (Link& link, std::string& why) const;

    /** Gives the file its final name; "" when that failed. */
    std::string commitFile();

private:
    bool refuse (std::string why);

    const UploadFiles* files;
    std::int64_t maxFileBytes;
    std::shared_ptr<LoggedRequest> log;

    std::map<std::string, std::string> fields;
    std::string currentName;
    bool inFile = false;
    bool sawFile = false;
    std::size_t parts = 0;
    std::int64_t fileBytes = 0;
    std::string fileName, fileType;
    std::unique_ptr<UploadFiles::Incoming> incoming;
    bool tooBig = false;
    std::string refused;
};
}
