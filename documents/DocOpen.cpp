// Opening a document from its file, and reading released pixels again.

#include "documents/DocModel.h"

#include "control/OpnThreadParms.h"
#include "documents/DocMetrics.h"
#include "documents/RawParms.h"
#include "imagedata/BayerPatterns.h"
#include "imagedata/FileTypes.h"

#include <cmath>
#include <exception>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char kOpenCaption[] = "Open image";

std::string FileMsg(const fs::path& path, const char* pszText)
{
    return "File: " + path.string() + "\n\n" + pszText;
}

std::string ImageMsg(const fs::path& path, const char* pszText)
{
    return "Image: " + path.string() + "\n\n" + pszText;
}

// The reading kind of a file by its extension: TIFF, JPEG or FITS, or
// camera raw by the settings' suffixes.
struct tReadKind {
    bool bKnown = false;
    tImageFileType nType = ImageFileTIFF;
    bool bCameraRaw = false;
};

tReadKind ReadKindForPath(const fs::path& path, const tCoreSettings& settings)
{
    const std::string strExt = RawParmsFileExt(path);
    if (IsTIFFExt(strExt))
        return {true, ImageFileTIFF, false};
    if (IsJPEGExt(strExt))
        return {true, ImageFileJPEG, false};
    if (IsFITSExt(strExt))
        return {true, ImageFileFITS, false};
    if (IsRAWExt(strExt, settings.strCameraRawSuffixes))
        return {true, ImageFileTIFF, true};
    return {};
}

const char* KindName(const tReadKind& kind)
{
    if (kind.bCameraRaw)
        return "RAW";
    switch (kind.nType) {
    case ImageFileTIFF:
        return "TIFF";
    case ImageFileJPEG:
        return "JPEG";
    case ImageFileFITS:
        return "FITS";
    }
    return "RAW";
}

// The fields of two descriptions that a reload must find unchanged.
bool SameDescription(const CImageDesc& a, const CImageDesc& b)
{
    return a.m_nChannels == b.m_nChannels && a.m_nBits == b.m_nBits && a.m_nMaxValue == b.m_nMaxValue &&
           a.m_nXRes == b.m_nXRes && a.m_nYRes == b.m_nYRes && a.m_nWidth == b.m_nWidth && a.m_nHeight == b.m_nHeight &&
           a.m_nBayerPattern == b.m_nBayerPattern;
}

bool IsValidMultiplier(double d)
{
    return std::isfinite(d) && d > 0.0;
}

// A reader may find a pattern in a file that names none of the four: it is
// not taken. (Multipliers that no image can use, 0 or negative, make the
// file's own raw-parameter candidate incomplete, so it is not used.)
void DropInvalidPattern(CImageDesc& desc)
{
    if (desc.m_nBayerPattern < -1 || desc.m_nBayerPattern > 3)
        desc.m_nBayerPattern = -1;
}

// Raw parameters named by a script: a pattern of the four and three
// positive finite multipliers, or nothing.
std::optional<tRawParms> CheckedRawParms(double dPattern, double dRed, double dGreen, double dBlue)
{
    tRawParms parms;
    parms.dBayerPattern = dPattern;
    parms.dMult[0] = dRed;
    parms.dMult[1] = dGreen;
    parms.dMult[2] = dBlue;
    if (!IsCompleteRawParms(parms) || dPattern != std::floor(dPattern))
        return std::nullopt;
    return parms;
}

struct tOpenAbort : std::exception {
    const char* what() const noexcept override { return "the open parameters are incomplete"; }
};

}  // namespace

// What the phases of a read hand on to each other.
struct CQuenMarkDocModel::tReadPlan {
    tOpenRequest request;  // how this open is to be done (its script operands are used up here)
    tReadKind kind;
    bool bFITS = false;    // a FITS file (not camera raw)
    bool bIdle = false;    // no operation runs: the read shows its status
    bool bReload = false;  // released pixels are read again
    bool bStatusEnded = false;
    CImageDesc keptDesc;  // the description in memory before a reload
    bool bRead = false;
    bool bReadAfresh = false;  // a reload read the file into a new image object
    bool bAfresh = false;      // metrics and image type are taken from the file
};

tOpenRequest CQuenMarkDocModel::PlainOpenRequest() const
{
    tOpenRequest request;
    request.fitsParms = FITSParmsFromSettings(m_Services.pApp->Settings());
    return request;
}

bool CQuenMarkDocModel::OnOpenDocument(const fs::path& path, tOpenRequest request)
{
    IDocApp& docApp = *m_Services.pDocApp;
    // Whether this open reloads released data: the registration in the
    // images array and the history belongs to the first open only, even
    // when a reload turns into a fresh read of a changed file.
    const bool bReload = m_bReloading;

    std::error_code ec;
    const bool bRegular = fs::is_regular_file(path, ec);
    // Only a plain file is opened: opening a pipe would wait for a writer.
    std::ifstream probe;
    if (bRegular)
        probe.open(path, std::ios::binary);
    if (!bRegular || !probe) {
        Message("Failed to open document.\n\n" + path.string(), "QuenMark", MbOk | MbIconExclamation | MbUsePolicy);
        docApp.ClearReportNewImageFailure();
        m_bReloading = false;
        return false;
    }
    probe.close();
    const std::uint64_t nBytes = fs::file_size(path, ec);

    if (!bReload) {
        DeleteContents();
        m_bModified = false;
        // A document opened again from another file starts without the
        // raw state of the previous one.
        m_bCameraRaw = false;
        ResetRawParameters(m_RawParms, m_Services.pApp->Settings());
    }

    const double dAvailable = static_cast<double>(m_Services.pMemory->AvailableBytes());
    if (static_cast<double>(nBytes) > 0.95 * dAvailable) {
        Message(ImageMsg(path, "Insufficient memory available to open this image"), kOpenCaption,
                MbOk | MbIconExclamation | MbUsePolicy);
        docApp.ClearReportNewImageFailure();
        m_bReloading = false;
        return false;
    }

    // A reload that fails leaves the document loaded, with its data still
    // released; only a first open decides whether the image is loaded.
    bool bRead = false;
    try {
        if (nBytes == 0)
            Message(FileMsg(path, "File has zero length"), kOpenCaption, MbOk | MbIconExclamation | MbUsePolicy);
        else
            bRead = ReadImageData(path, nBytes, std::move(request));
        if (!bReload)
            m_bImageLoaded = bRead;
        if (bRead) {
            m_PathName = path;
            m_strName = path.string();
            if (!bReload)
                m_Services.pImages->AddOpenedImage(*this);
            m_bModified = false;
            if (m_bReloading) {
                if (m_pViews)
                    m_pViews->ResetFirstView();
            } else {
                m_pImageData->UpdateStatistics(false, false, false);
            }
        }
    } catch (const std::exception& e) {
        if (!bReload)
            DeleteContents();
        Message("Failed to open document.\n\n" + path.string() + "\n" + e.what(), "QuenMark",
                MbOk | MbIconExclamation | MbUsePolicy);
        bRead = false;
        if (!bReload)
            m_bImageLoaded = false;
    }
    m_bReloading = false;
    return bRead;
}

bool CQuenMarkDocModel::ReadImageData(const fs::path& path, std::uint64_t nFileBytes, tOpenRequest request)
{
    IAppServices& app = *m_Services.pApp;
    tReadPlan plan;
    plan.request = std::move(request);
    plan.bIdle = app.IsOperationIdle();
    plan.bReload = m_bReloading;
    plan.bAfresh = !plan.bReload;
    if (plan.bIdle)
        app.SetStatusText(path.string() + ": Reading image data ...");

    if (!ChooseReader(path, plan) || !CheckReadMemory(path, nFileBytes, plan))
        return false;
    if (plan.bFITS || plan.kind.bCameraRaw)
        TakeOpenParameters(plan);

    std::unique_ptr<CFileImage> pHandler = ReadPixels(path, plan);
    EndReadStatus(plan);
    if (!plan.bRead) {
        ReportReadFailure(path, plan, pHandler.get());
        return false;
    }
    pHandler.reset();

    if (!AttachMetrics(path, plan))
        return false;
    ApplyOpenRawState(path, plan);
    FinishRead(plan);
    return true;
}

void CQuenMarkDocModel::EndReadStatus(tReadPlan& plan)
{
    if (plan.bIdle && !plan.bStatusEnded)
        m_Services.pApp->EndProgress();
    plan.bStatusEnded = true;
}

bool CQuenMarkDocModel::ChooseReader(const fs::path& path, tReadPlan& plan)
{
    const tCoreSettings& settings = m_Services.pApp->Settings();

    m_nRawKind = 0;
    if (plan.bReload && m_pImageData) {
        plan.keptDesc = m_pImageData->m_Desc;
        m_pImageData->m_nLUTWhite = -1;
    } else {
        m_pStore.reset();
        m_pImageData = std::make_unique<CImageData>(0, nullptr, settings);
    }

    plan.kind = ReadKindForPath(path, settings);
    if (!plan.kind.bKnown) {
        EndReadStatus(plan);
        Message(FileMsg(path, "Unsupported image file format"), kOpenCaption, MbOk | MbIconExclamation | MbUsePolicy);
        return false;
    }

    plan.bFITS = plan.kind.nType == ImageFileFITS && !plan.kind.bCameraRaw;
    if (plan.bFITS || plan.kind.bCameraRaw) {
        if (!plan.bReload) {
            m_FITSParms = plan.request.fitsParms;
            m_FITSParms.m_nGreyOpenMode = 0;
            m_FITSParms.m_nBayerPattern = -1;
            m_FITSParms.m_dMult = {0.0, 0.0, 0.0};
        }
        if (plan.kind.bCameraRaw) {
            m_bCameraRaw = true;
            m_nRawKind = 2;
        }
    }
    return true;
}

bool CQuenMarkDocModel::CheckReadMemory(const fs::path& path, std::uint64_t nFileBytes, tReadPlan& plan)
{
    // Only FITS and camera-raw files are checked here: the file must fit in
    // memory, and with a display cache (about 1.5 times the samples again)
    // it must fit with room to spare; without that room the image opens
    // without its cache.
    if (!plan.bFITS && !plan.kind.bCameraRaw)
        return true;
    const double dAvailable = static_cast<double>(m_Services.pMemory->AvailableBytes());
    auto fits = [&](double f) { return static_cast<double>(nFileBytes) <= 0.85 / f * dAvailable; };
    const double f = m_FITSParms.m_bUseDisplayCache ? 2.5 : 1.0;
    if (fits(f))
        return true;
    if (m_FITSParms.m_bUseDisplayCache && fits(1.0)) {
        m_FITSParms.m_bUseDisplayCache = false;
        return true;
    }
    EndReadStatus(plan);
    Message(ImageMsg(path, "Insufficient memory available to open this image"), kOpenCaption,
            MbOk | MbIconExclamation | MbUsePolicy);
    m_Services.pDocApp->ClearReportNewImageFailure();
    return false;
}

void CQuenMarkDocModel::TakeOpenParameters(tReadPlan& plan)
{
    if (plan.bReload)
        return;
    const tCoreSettings& settings = m_Services.pApp->Settings();
    tOpenRequest& request = plan.request;
    if (request.scriptOperands) {
        tScriptOperands* pOps = &*request.scriptOperands;
        // Numbers from the script are taken only when they mean
        // something: origin 1 or 2, any sign choice, open modes 0 to 3.
        if (!pOps->ints.empty()) {
            const int v = pOps->ints.front();
            pOps->ints.pop_front();
            if (v == 1 || v == 2)
                m_FITSParms.m_nAxisOrigin = v - 1;
        }
        if (!pOps->ints.empty()) {
            const int v = pOps->ints.front();
            pOps->ints.pop_front();
            if (v != 0)
                m_FITSParms.m_bSigned = v == 1;
        }
        if (!pOps->ints.empty()) {
            const int v = pOps->ints.front();
            pOps->ints.pop_front();
            if (v == 0 || v == 1) {
                m_FITSParms.m_nGreyOpenMode = v;
            } else if ((v == 2 && plan.bFITS) || (v == 3 && plan.kind.bCameraRaw)) {
                m_FITSParms.m_nGreyOpenMode = 2;
                std::optional<tRawParms> parms;
                if (!pOps->doubles.empty()) {
                    if (pOps->doubles.size() < 4)
                        throw tOpenAbort();
                    double d[4];
                    for (double& x : d) {
                        x = pOps->doubles.front();
                        pOps->doubles.pop_front();
                    }
                    parms = CheckedRawParms(d[0], d[1], d[2], d[3]);
                } else {
                    parms = CheckedRawParms(settings.nBayerArray, settings.dCameraMultR, settings.dCameraMultG,
                                            settings.dCameraMultB);
                }
                if (parms)
                    m_RawParms[RawParmsExplicit] = *parms;
            }
        }
    } else if (request.bRawParmsGiven) {
        const CFITSParms& req = request.fitsParms;
        m_FITSParms.m_nGreyOpenMode = req.m_nGreyOpenMode;
        if (req.m_nGreyOpenMode == 2) {
            if (auto parms = CheckedRawParms(req.m_nBayerPattern, req.m_dMult[0], req.m_dMult[1], req.m_dMult[2]))
                m_RawParms[RawParmsExplicit] = *parms;
        }
    }
}

std::unique_ptr<CFileImage> CQuenMarkDocModel::ReadPixels(const fs::path& path, tReadPlan& plan)
{
    const tCoreSettings& settings = m_Services.pApp->Settings();
    const tReadKind& kind = plan.kind;
    m_pImageData->m_nInterpolation = settings.nInterpolation;
    std::unique_ptr<CFileImage> pHandler = MakeHandler(kind.nType, kind.bCameraRaw, path);
    plan.bRead = pHandler && pHandler->Read(plan.bReload ? 1 : 0) != 0;
    if (plan.bRead || !plan.bReload)
        return pHandler;

    // The file no longer holds an image of the shape in memory: it is read
    // afresh into a new image object, and the comparison after the read
    // treats it as changed.
    // The display-cache pass may still read the old image object.
    if (m_pImageData->m_pMx && m_pImageData->m_pMx->HasCacheBytes())
        m_Services.pApp->StopDisplayCachePass(true);
    auto pOld = std::move(m_pImageData);
    auto pOldStore = std::move(m_pStore);
    auto pOldHeader = std::move(m_pFITSDesc);
    m_pImageData = std::make_unique<CImageData>(0, nullptr, settings);
    m_pImageData->m_nInterpolation = settings.nInterpolation;
    // The header is the new file's (a FITS reader fills a new one; other
    // kinds get a default header later).
    pHandler = MakeHandler(kind.nType, kind.bCameraRaw, path);
    plan.bRead = pHandler && pHandler->Read(0) != 0;
    plan.bReadAfresh = plan.bRead;
    if (!plan.bRead) {
        // Nothing usable: the released image stays as it was.
        pHandler.reset();
        m_pStore = std::move(pOldStore);
        m_pImageData = std::move(pOld);
        m_pFITSDesc = std::move(pOldHeader);
    } else {
        // Keep the display settings the user chose.
        m_pImageData->m_bAutoScale = pOld->m_bAutoScale;
        m_pImageData->m_dSatPercent = pOld->m_dSatPercent;
        m_pImageData->m_dBgPercent = pOld->m_dBgPercent;
        m_pImageData->m_nImageType = pOld->m_nImageType;
    }
    return pHandler;
}

void CQuenMarkDocModel::ReportReadFailure(const fs::path& path, const tReadPlan& plan, const CFileImage* pHandler)
{
    if (plan.bReload && m_pImageData && m_pImageData->m_pMx) {
        // A re-read that failed half-way leaves no pixels: the image
        // stays released, drawn from its kept stars pixels.
        m_pImageData->m_pMx->FreeRows();
        m_pImageData->m_bDataPresent = false;
    }
    const std::string strKind = KindName(plan.kind);
    // The reader's own reason when it gave one (truncated data, not a
    // file of this format, a size past the end of the file...).
    const std::string strReason = pHandler ? pHandler->FailureText() : std::string();
    std::string strText = "File: " + path.string() + "\n\nUnable to read " + strKind;
    if (strReason.empty())
        strText += " file. Please ensure that the file has not been created using a proprietary compression scheme.";
    else
        strText += " file: " + strReason;
    if (m_bRequired)
        strText += "\n\nPress OK to continue, Cancel to quit";
    const int nAnswer = Message(strText, "Open " + strKind + " image",
                                (m_bRequired ? MbOkCancel : MbOk) | MbIconExclamation | MbUsePolicy);
    if (m_bRequired && nAnswer == MbIdCancel)
        m_Services.pDocApp->SetScriptResult(3);
}

bool CQuenMarkDocModel::AttachMetrics(const fs::path& path, tReadPlan& plan)
{
    IAppServices& app = *m_Services.pApp;
    IDocApp& docApp = *m_Services.pDocApp;
    CImageData& image = *m_pImageData;
    CImageDesc& desc = image.m_Desc;
    DropInvalidPattern(desc);

    if (plan.bReload) {
        const bool bSame = !plan.bReadAfresh && SameDescription(desc, plan.keptDesc) &&
                           desc.m_nOriginRow == plan.keptDesc.m_nOriginRow &&
                           desc.m_nOriginCol == plan.keptDesc.m_nOriginCol;
        if (!bSame) {
            Message(FileMsg(path, "Disk file image does not match description in memory. "
                                  "Reloading metrics data also (if available)"),
                    kOpenCaption, MbOk | MbIconExclamation | MbUsePolicy);
            DropMetricsData();
            m_bMetricsModified = false;
            m_bModified = m_bImageModified;
            if (m_pViews)
                m_pViews->ResetFirstView();
            m_bReloading = false;
            plan.bAfresh = true;
        }
    }
    if (!plan.bAfresh)
        return true;

    image.m_StarsMask.InitEmpty(desc.m_nHeight, desc.m_nWidth);
    if (image.m_pMx)
        image.m_pMx->m_CropMask.InitWhole(desc.m_nHeight, desc.m_nWidth);
    image.m_nLastReadyRow = desc.m_nHeight - 1;
    if (!docApp.NoMetrics())
        ReadMetrics(*this, image, path, false, app, plan.bIdle);

    const int nType = plan.request.nImageType;
    if (nType < ImgNormal || nType > ImgBias)
        return true;
    const bool bPlaced = desc.m_nOriginRow != 0 || desc.m_nOriginCol != 0 ||
                         (image.m_pMx && !image.m_pMx->m_CropMask.IsRectangular(true, false));
    if (nType != ImgNormal && bPlaced) {
        if (app.IsScriptRunning()) {
            m_bImageLoaded = false;
            return false;
        }
        Message("This image will open as a normal image based on its corresponding metrics (.qmx) file. "
                "Press the Help button for details and for instructions on forcing it to open as a dark "
                "frame or flat field.",
                "Opening dark frame and flat field images", MbOk | MbIconExclamation | MbUsePolicy, 32868);
        image.m_nImageType = ImgNormal;
    } else {
        if (image.m_nImageType != nType)
            CQuenMarkDocData::SetImageModified(true, ModifiedMetrics, false);
        image.m_nImageType = static_cast<tImageType>(nType);
        if (nType != ImgNormal) {
            ClearStars();
            image.m_StarsMask.Clear();
            image.m_bHasStarsMask = false;
        }
    }
    return true;
}

void CQuenMarkDocModel::ApplyOpenRawState(const fs::path& path, const tReadPlan& plan)
{
    CImageData& image = *m_pImageData;
    CImageDesc& desc = image.m_Desc;
    const int nOpenMode = m_FITSParms.m_nGreyOpenMode;
    const bool bRaw = !m_bReloading && (m_bCameraRaw || (plan.bFITS && desc.m_nChannels == 1 &&
                                                         (nOpenMode == 2 || (nOpenMode == 0 && m_nRawKind != 1))));
    CImageMx* pMx = image.m_pMx.get();
    if (bRaw) {
        tRawParms& own = m_RawParms[RawParmsImage];
        own.dBayerPattern = desc.m_nBayerPattern;
        for (int i = 0; i < 3; ++i)
            own.dMult[i] = desc.m_dMult[i];
        if (!IsCompleteRawParms(m_RawParms[RawParmsExplicit]) && !IsCompleteRawParms(m_RawParms[RawParmsMetrics]))
            ReadRawParameters(path, m_RawParms[RawParmsFile]);
        ApplyRawParameters(m_RawParms, true, m_FITSParms, desc, pMx);
        if (!FirstCompleteRawParms(m_RawParms)) {
            // No usable raw parameters: the image is greyscale (open mode 1),
            // whatever pattern or multipliers its file named.
            desc.m_nBayerPattern = -1;
            for (double& d : desc.m_dMult)
                if (!IsValidMultiplier(d))
                    d = 1.0;
            if (pMx)
                pMx->SetBayerParms(desc, true);
        }
        const tRawParms& recorded = m_RawParms[RawParmsMetrics];
        bool bDropped = false;
        if (desc.m_nBayerPattern != static_cast<int>(recorded.dBayerPattern) || desc.m_dMult[0] != recorded.dMult[0] ||
            desc.m_dMult[1] != recorded.dMult[1] || desc.m_dMult[2] != recorded.dMult[2]) {
            bDropped = HasMetrics();
            ClearStars();
            ClearRegistration();
            image.m_StarsMask.Clear();
            image.m_bHasStarsMask = false;
        }
        if (!m_bMetricsModified) {
            if (plan.bFITS && desc.m_nChannels == 1)
                m_bMetricsModified = m_nRawKind != m_FITSParms.m_nGreyOpenMode || bDropped;
            else
                m_bMetricsModified = bDropped;
        }
        if (m_FITSParms.m_bUseDisplayCache && image.m_bShowColour && pMx && IsBayerImage(image))
            pMx->AllocDisplayCache(desc);
    } else if (!m_bReloading) {
        desc.m_nBayerPattern = -1;
        m_FITSParms.m_nBayerPattern = -1;
        if (pMx)
            pMx->SetBayerParms(desc, true);
        if (nOpenMode != 0 && nOpenMode != m_nRawKind)
            m_bMetricsModified = true;
    }
}

void CQuenMarkDocModel::FinishRead(const tReadPlan& plan)
{
    CImageData& image = *m_pImageData;
    CImageDesc& desc = image.m_Desc;
    CImageMx* pMx = image.m_pMx.get();
    // A decoded camera-raw image is a FITS image from now on: it is saved as
    // FITS. Its file is still read through the decoder (by its path).
    m_nFileType = plan.kind.bCameraRaw ? ImageFileFITS : plan.kind.nType;
    m_bHasFileType = true;

    if (!m_pFITSDesc || (plan.kind.bCameraRaw && !m_bReloading)) {
        m_FITSParms.InitFromImage(desc);
        m_pFITSDesc = std::make_unique<CFITSDesc>(m_FITSParms, desc);
    }

    if (desc.m_nBits > 8 && IsBayerImage(image)) {
        m_bWholeImageOnly = true;
    } else {
        desc.m_nBayerPattern = -1;
        m_FITSParms.m_bUseDisplayCache = false;
        if (pMx) {
            pMx->m_nBayerPattern = -1;
            pMx->FreeDisplayCache();
        }
    }
    if (image.m_nImageType != ImgNormal && pMx)
        pMx->FreeDisplayCache();

    if (!plan.bReload)
        m_nOpnRec = m_Services.pHistory->AddRec(tOpnRecSpec{OpnOpen, this, {}, nullptr, -1, 0});

    if (pMx)
        desc.m_pMask = &pMx->m_CropMask;
    if (m_nFileType == ImageFileFITS && IsBayerImage(image) && m_pFITSDesc)
        m_pFITSDesc->UpdateRawCards(desc);
}

void CQuenMarkDocModel::DropMetricsData()
{
    ClearStars();
    ClearRegistration();
    if (!m_pImageData)
        return;
    CImageData& image = *m_pImageData;
    image.m_Desc.m_nOriginRow = 0;
    image.m_Desc.m_nOriginCol = 0;
    if (image.m_pMx)
        image.m_pMx->m_CropMask.InitWhole(image.m_Desc.m_nHeight, image.m_Desc.m_nWidth);
    image.m_StarsMask.InitEmpty(image.m_Desc.m_nHeight, image.m_Desc.m_nWidth);
    image.m_bHasStarsMask = false;
}
