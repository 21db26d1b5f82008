/*
 * Stands in for an open document in the tests, so that filters and dialogs can be run without
 * image files. Documents are told apart by address, so a copy is another document.
 */
#pragma once

#include "app/AppDocument.h"

#include <set>
#include <string>

// An open document for the application model's tests: every answer is a
// field the test sets.
class CFakeDoc : public IAppDocument {
public:
    // -1 is a document with no entry among the images, and so in no group.
    int m_nIndex = -1;
    std::string m_strTitle;
    std::string m_strPath;
    COpnParms m_Parms;
    tImageType m_nType = ImgNormal;
    bool m_bLoaded = true;
    bool m_bView = true;
    bool m_bData = true;
    tImageRect m_rc;
    // The documents this calibration frame may be applied to.
    std::set<const IAppDocument*> m_CompatibleWith;
    IRegisterSourceDoc* m_pRegisterSource = nullptr;

    CFakeDoc() = default;
    CFakeDoc(std::string strTitle, int nIndex) : m_nIndex(nIndex), m_strTitle(std::move(strTitle)) {}

    int ImageIndex() const override { return m_nIndex; }
    std::string Title() const override { return m_strTitle; }
    std::string PathName() const override { return m_strPath; }
    const COpnParms& OpnParms() const override { return m_Parms; }
    tImageType ImageType() const override { return m_nType; }
    IRegisterSourceDoc* RegisterSource() override { return m_pRegisterSource; }
    bool IsImageLoaded() const override { return m_bLoaded; }
    bool HasView() const override { return m_bView; }
    bool IsDataPresent() const override { return m_bData; }
    bool AreImagesCompatible(IAppDocument& other) override
    {
        // One-sided: a normal image accepts any other document, while a frame accepts just those
        // in its set, so it matters which of the two is asked.
        return m_nType == ImgNormal || m_CompatibleWith.count(&other) != 0;
    }
    tImageRect GroupRect() override { return m_rc; }
};
