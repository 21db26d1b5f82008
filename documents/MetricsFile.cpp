#include "documents/MetricsFile.h"

#include "documents/MetricsFormat.h"
#include "platform/ReadOnlyFile.h"
#include "platform/SafeFileWriter.h"
#include "platform/TextPath.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <new>
#include <vector>

namespace {

// Message box of the metrics file: OK, exclamation icon, shown or answered
// by the application's policy while a script runs.
constexpr unsigned MetricsBoxFlags = MbUsePolicy | MbIconExclamation | MbOk;

// Reads the whole file; false when it cannot be opened or is no plain file
// (a folder of that name is no metrics file, and a pipe would wait for a
// writer that never comes). bReadError is set when it opened but could not
// be read to its end.
bool ReadWholeFile(const std::filesystem::path& path, std::unique_ptr<std::uint8_t[]>& bytes, std::size_t& nSize,
                   bool& bReadError)
{
    const CReadOnlyFile file(path);
    if (!file.IsOpen())
        return false;
    bReadError = true;
    if (file.Size() > SIZE_MAX)
        return true;
    nSize = static_cast<std::size_t>(file.Size());
    // Not zero-filled: every byte is read over at once.
    bytes.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(nSize, 1)]);
    if (!bytes || file.ReadAt(0, bytes.get(), nSize) != nSize)
        return true;
    bReadError = false;
    return true;
}

}  // namespace

std::string CMetricsFile::Prefix() const
{
    return "Metrics file: " + PathToUtf8(m_path);
}

void CMetricsFile::Message(const std::string& strText, const char* pszCaption)
{
    m_app.AppMessageBox(strText, pszCaption, MetricsBoxFlags);
}

tMetricsReadResult CMetricsFile::ReadFile(int nRows, int nCols, tMetricsRecord& rec, bool& bOlderVersion)
{
    bOlderVersion = false;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t nSize = 0;
    bool bReadError = false;
    if (!ReadWholeFile(m_path, bytes, nSize, bReadError))
        return tMetricsReadResult::NoFile;

    if (m_bShowProgress)
        m_app.SetStatusText("Reading metrics data...");
    tMetricsParseResult result;
    if (bReadError) {
        result.eStatus = tMetricsParseStatus::Corrupted;
    } else {
        try {
            result = ParseMetrics({bytes.get(), nSize}, nRows, nCols, m_app.Settings(), rec,
                                  m_bShowProgress ? &m_app : nullptr);
        } catch (const std::bad_alloc&) {
            result.eStatus = tMetricsParseStatus::Corrupted;
        }
    }
    if (m_bShowProgress)
        m_app.EndProgress();

    // An early version is still usable; the user is told before the rest
    // of the outcome, as the file is read.
    if (result.bOlderVersion)
        Message(Prefix() +
                "\r\n\r\nFile was created by a different version of this program, but can continue to be used.");

    switch (result.eStatus) {
    case tMetricsParseStatus::Ok:
        bOlderVersion = result.bOlderVersion;
        return tMetricsReadResult::Read;
    case tMetricsParseStatus::NotMetricsFile:
        Message(Prefix() + ":\r\n\r\nFile is not a QuenMark Metrics file and will be ignored");
        break;
    case tMetricsParseStatus::DifferentVersion:
        Message(Prefix() + "\r\n\r\nFile was created by a different version of this program and will be ignored.");
        break;
    case tMetricsParseStatus::WrongDimensions: {
        char szDims[160];
        std::snprintf(
            szDims, sizeof szDims,
            "\r\n\r\nData dimensions (%d x %d) don't match image dimensions (%d x %d) -- metrics data will be ignored",
            result.nFileRows, result.nFileCols, nRows, nCols);
        Message(Prefix() + szDims);
        break;
    }
    case tMetricsParseStatus::Corrupted:
        Message(Prefix() + "\r\n\r\nFile is corrupted and will be ignored.");
        break;
    }
    return tMetricsReadResult::Failed;
}

tMetricsWriteResult CMetricsFile::WriteFile(const tMetricsRecord& rec)
{
    // A metrics file the user made read-only is not replaced, as it could
    // not be opened for writing either.
    std::error_code ec;
    const auto status = std::filesystem::status(m_path, ec);
    const bool bReadOnly = !ec && std::filesystem::exists(status) &&
                           (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
    CSafeFileWriter file(m_path);
    if (bReadOnly || !file.IsOpen()) {
        file.Abandon();
        Message("Unable to open metrics file for writing", "Metrics file");
        return tMetricsWriteResult::CannotOpen;
    }
    if (m_bShowProgress)
        m_app.SetStatusText("Writing metrics data...");
    bool bOk = false;
    try {
        const auto bytes = EncodeMetrics(rec);
        bOk = bytes && file.Write(bytes->data(), bytes->size()) && file.Commit();
    } catch (const std::bad_alloc&) {
        bOk = false;
    }
    if (m_bShowProgress) {
        m_app.SetProgress(3, 3, true);
        m_app.EndProgress();
    }
    if (!bOk) {
        file.Abandon();
        Message(Prefix() + "\r\n\r\nUnable to write file");
        return tMetricsWriteResult::Failed;
    }
    return tMetricsWriteResult::Written;
}
