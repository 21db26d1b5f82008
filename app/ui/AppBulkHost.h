#pragma once

#include "app/GuiHandOver.h"
#include "scripts/ScriptHost.h"
#include "scripts/bulk/BulkHost.h"

#include <functional>
#include <memory>

class CImagesAry;
class CQuenMarkDocData;
class CScriptProcessor;

// What the bulk workers need of the program beyond its script host; each is
// called on the GUI thread. An empty function answers "none".
struct tAppBulkServices {
    // The processor of the running script while it waits for the GUI.
    std::function<CScriptProcessor*()> runningProcessor;
    // The result of an earlier Calibrate of source onto reference with the
    // current interpolation and the same linear choice.
    std::function<CQuenMarkDocData*(CQuenMarkDocData& source, CQuenMarkDocData& reference, bool bLinear)>
        findCalibration;
};

// The program as the group and folder workers see it. The workers run on
// the operation worker thread; every question about documents, groups,
// settings and the running script is carried to the GUI thread through the
// hand-over and answered there by the program's script host, so that the
// worker never reads what the GUI thread may be changing. The images
// array guards itself and is read directly.
class CAppBulkHost final : public IBulkHost {
public:
    // gui: the program's script host on the GUI thread.
    CAppBulkHost(IScriptHost& gui, CGuiHandOver& handOver, CImagesAry& images, tAppBulkServices services);
    ~CAppBulkHost() override;
    CAppBulkHost(const CAppBulkHost&) = delete;
    CAppBulkHost& operator=(const CAppBulkHost&) = delete;

    IScriptHost& ScriptHost() override;
    CScriptProcessor* RunningProcessor() override;
    tImageRect GroupRect(CQuenMarkDocData& doc) override;
    CQuenMarkDocData* FindCalibration(CQuenMarkDocData& source, CQuenMarkDocData& ref, bool bLinear) override;
    int GetGroupOfPath(const std::string& strPath) override;
    std::vector<CQuenMarkDocData*> CompatibleDocuments(CQuenMarkDocData& frame) override;

    // The bounding box of the image's cropping mask shifted by its origin:
    // the image's rectangle in group coordinates (empty without an image).
    static tImageRect GroupRectOf(const CQuenMarkDocData& doc);

private:
    class CWorkerScriptHost;

    CGuiHandOver& m_HandOver;
    CImagesAry& m_Images;
    tAppBulkServices m_Services;
    IScriptHost& m_Gui;
    std::unique_ptr<CWorkerScriptHost> m_pScriptHost;
};
