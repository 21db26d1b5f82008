/*
 * Binds a handler to its file, image store and application, and supplies the progress reporting
 * and failure texts that handlers share.
 */
#include "imagefiles/FileImage.h"

#include <system_error>

CFileImage::CFileImage(std::filesystem::path path, IFileImageStore& image, IAppServices& app, tImageFileType nFileType)
    : m_path(std::move(path)),
      m_pImage(&image),
      m_pDesc(&image.Desc()),
      m_pApp(&app),
      m_nFileType(nFileType),
      m_nJPEGQuality(app.Settings().nJPEGQuality)
{}

void CFileImage::StartProgress()
{
    // Sampled once here, so the rows that follow keep reporting, or stay silent, even if the idle
    // state changes.
    m_bShowProgress = m_pApp->IsOperationIdle();
}

void CFileImage::RowProgress(long nRow, long nRows)
{
    if (m_bShowProgress)
        m_pApp->SetProgress(nRow, nRows, true);
}

std::string FileFailureText(std::string_view strWhat, int nErrno)
{
    std::string strText(strWhat);
    if (nErrno != 0)
        strText += ": " + std::generic_category().message(nErrno);
    return strText + ".";
}
