#pragma once
// The uploaded files, under names the service makes in its own folder: a file is written under a
// temporary name while it arrives and takes its final name only once the upload is complete.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvid::service
{
class UploadFiles
{
public:
    explicit UploadFiles (std::filesystem::path folder);

    /** Creates the folder (this user's alone) and removes what an interrupted run left (partial
        and unlisted files). */
    bool prepare (const std::vector<std::string>& keep, std::string& error);

    const std::filesystem::path& folder() const noexcept { return root; }
    std::filesystem::path pathOf (const std::string& storedName) const { return root / storedName; }

    /** One file while it arrives; removed with its scope unless it was committed. */
    class Incoming
    {
    public:
        explicit Incoming (const UploadFiles& files);
        ~Incoming();
        Incoming (const Incoming&) = delete;
        Incoming& operator= (const Incoming&) = delete;

        bool isOpen() const noexcept { return fd >= 0; }
        bool write (const std::uint8_t* data, std::size_t size);
        std::int64_t size() const noexcept { return written; }

        /** Flushes the file to disk and gives it its final name; "" when that failed. */
        std::string commit();

    private:
        void discard();

        std::filesystem::path folder;
        std::string name;
        int fd = -1;
        std::int64_t written = 0;
        bool committed = false;
    };

    /** Removes a committed file (when storing its link failed). */
    void remove (const std::string& storedName) const;

private:
    std::filesystem::path root;
};
}
