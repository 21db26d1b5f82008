#pragma once

// A document and a program for the Groups Manager's tests: documents named
// after their files, and a host that opens files as such documents and
// records what the tree asked of it.

#include "app/GroupsTreeModel.h"
#include "app/ImagesAry.h"
#include "imagedata/ImageData.h"
#include "platform/ScriptState.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The group of the document's own entry; -1 when the array holds no entry
// of that document (a stranger, or an index that is another document's).
inline int GroupOfDoc(const CImagesAry& images, const IGroupedDocument& doc)
{
    const int nImage = images.FindImageOfDoc(&doc);
    return nImage < 0 ? -1 : images.Image(nImage).nGroup;
}

class CGroupsTestDoc final : public IGroupedDocument {
public:
    CGroupsTestDoc(std::string strPath, int nType = ImgNormal)
        : m_strPath(std::move(strPath)), m_strName(std::filesystem::path(m_strPath).filename().string()), m_nType(nType)
    {}
    std::string GroupPath() const override { return m_strPath; }
    std::string GroupName() const override { return m_strName; }
    int GroupImageType() const override { return m_nType; }
    bool MetricsFileUsable() const override { return m_bMetrics; }
    bool HasGroupOffset() const override { return true; }
    bool CropMaskIsWhole() const override { return true; }
    int ImageIndex() const override { return m_nIndex; }
    void SetImageIndex(int nIndex) override { m_nIndex = nIndex; }
    std::string m_strPath, m_strName;
    int m_nType;
    bool m_bMetrics = true;
    int m_nIndex = -1;
};

class CGroupsTestHost final : public IGroupsTreeHost {
public:
    explicit CGroupsTestHost(CImagesAry& images) : m_images(images) {}
    bool IsOperationIdle() const override { return m_bIdle; }
    bool IsUsedByScript(const IGroupedDocument&) const override { return false; }
    bool PathExists(const std::string& strPath) const override { return std::filesystem::exists(strPath); }
    bool OpenImageFile(const std::string& strPath) override
    {
        m_docs.push_back(std::make_unique<CGroupsTestDoc>(strPath));
        m_images.AddOpenedImage(*m_docs.back());
        return true;
    }
    void BringToFront(IGroupedDocument& doc) override { m_calls.push_back("front " + doc.GroupName()); }
    std::optional<std::string> FindFile(const std::string& strName) override
    {
        m_calls.push_back("find " + strName);
        return m_found;
    }
    void ShowMessage(const std::string& strText) override { m_calls.push_back("message " + strText); }
    void AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override
    {
        m_calls.push_back("box " + strCaption + ": " + strText + " " + std::to_string(nFlags));
    }
    void RenameDocument(IGroupedDocument& doc, const std::string& strName) override
    {
        static_cast<CGroupsTestDoc&>(doc).m_strName = strName;
    }
    void ShowMultiple(IGroupedDocument& doc, IGroupedDocument* pPartner) override
    {
        m_calls.push_back("multiple " + doc.GroupName() + " " + (pPartner ? pPartner->GroupName() : "-"));
    }
    IGroupedDocument* OtherOpenDocOfGroup(const IGroupedDocument& doc, int nGroup) override
    {
        for (const CImageInfo& info : m_images.Images()) {
            if (info.pDoc != nullptr && info.pDoc != &doc && info.nGroup == nGroup)
                return info.pDoc;
        }
        return nullptr;
    }

    CImagesAry& m_images;
    bool m_bIdle = true;
    // The script state the tree is handed alongside this host.
    CSettableScriptState m_script;
    std::optional<std::string> m_found;
    std::vector<std::string> m_calls;
    std::vector<std::unique_ptr<CGroupsTestDoc>> m_docs;
};
