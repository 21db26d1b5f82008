#pragma once

#include "documents/MetricsRecord.h"
#include "platform/AppSeam.h"

#include <filesystem>

// Reading and writing one metrics file, with the user's messages. The whole
// file is read and checked before anything is returned; it is written to a
// temporary file that replaces the old one only once it is complete.

inline constexpr char MetricsCaption[] = "QuenMark metrics";

enum class tMetricsReadResult {
    NoFile,  // no file, or it cannot be opened: the image simply has no metrics
    Read,    // the record holds the file's metrics
    Failed,  // the file was ignored; the user has been told why
};

enum class tMetricsWriteResult {
    Written,
    CannotOpen,  // the file could not be created; the user has been told
    Failed,      // writing failed; the user has been told, the old file is intact
};

class CMetricsFile {
public:
    // bShowProgress: no operation is running, so the status bar and the
    // progress bar are the metrics file's to use.
    CMetricsFile(std::filesystem::path path, IAppServices& app, bool bShowProgress)
        : m_path(std::move(path)), m_app(app), m_bShowProgress(bShowProgress)
    {}

    const std::filesystem::path& Path() const { return m_path; }

    // Reads the metrics of an image of nRows x nCols. On Read, rec holds
    // them and bOlderVersion says that the file came from an earlier version
    // (the user has been told that it can still be used) and should be
    // written again. On any other result rec is unchanged.
    tMetricsReadResult ReadFile(int nRows, int nCols, tMetricsRecord& rec, bool& bOlderVersion);

    // Writes the record over the file.
    tMetricsWriteResult WriteFile(const tMetricsRecord& rec);

private:
    void Message(const std::string& strText, const char* pszCaption = MetricsCaption);
    std::string Prefix() const;  // "Metrics file: <path>"

    std::filesystem::path m_path;
    IAppServices& m_app;
    bool m_bShowProgress;
};
