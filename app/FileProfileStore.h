#pragma once

#include "app/ProfileStore.h"

#include <filesystem>
#include <memory>

// The preferences kept in a text file of sections and keys (the user's
// ~/.QuenMark). Integers and texts are stored as text, binary blocks in
// base64. Writes reach the file on Flush and when the store goes; the file
// is replaced whole through a temporary file, so a failed write leaves the
// old file as it was, and a symbolic link or a second name of the file
// stays.
//
// A file that cannot be read whole (a damaged line, or far more than
// settings ever take) gives the settings that could be read; the file is
// first kept as "<file>.bad" and Problem() says so. A folder, a pipe or a
// device in the file's place is never read nor replaced.
class CFileProfileStore : public IProfileStore {
public:
    // Reads the file when it exists; a missing file is an empty store.
    explicit CFileProfileStore(const std::filesystem::path& file);
    ~CFileProfileStore() override;
    CFileProfileStore(const CFileProfileStore&) = delete;
    CFileProfileStore& operator=(const CFileProfileStore&) = delete;

    // The user's preferences file: ".QuenMark" in the home folder ($HOME).
    static std::filesystem::path DefaultFile();

    std::optional<int> ReadInt(std::string_view strSection, std::string_view strKey) const override;
    std::optional<std::string> ReadString(std::string_view strSection, std::string_view strKey) const override;
    std::optional<std::vector<std::uint8_t>> ReadBinary(std::string_view strSection,
                                                        std::string_view strKey) const override;
    bool WriteInt(std::string_view strSection, std::string_view strKey, int nValue) override;
    bool WriteString(std::string_view strSection, std::string_view strKey, std::string_view strValue) override;
    bool WriteBinary(std::string_view strSection, std::string_view strKey, std::span<const std::uint8_t> data) override;
    bool Flush() override;

    // What was wrong with the file when it was read, as a message for the
    // user; empty when nothing was.
    const std::string& Problem() const;

private:
    struct tImpl;
    std::unique_ptr<tImpl> m_pImpl;
};
