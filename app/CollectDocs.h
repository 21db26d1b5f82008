#pragma once

#include "app/AppDocument.h"

#include <array>

// The document templates, in the order the program registers them; open
// documents are always visited in this order, then in the order each
// template made them.
enum tDocTemplate : int {
    TemplateTIFF = 0,
    TemplateJPEG = 1,
    TemplateFITS = 2,
    TemplateRaw = 3,
};
inline constexpr std::array<tDocTemplate, 4> kDocTemplates = {TemplateTIFF, TemplateJPEG, TemplateFITS, TemplateRaw};

// The open documents, as the document manager's templates hold them.
class IDocumentList {
public:
    virtual ~IDocumentList() = default;
    // The documents of one template in the order they were made (entries
    // may be null).
    virtual CAppDocLst TemplateDocuments(tDocTemplate nTemplate) const = 0;
};

// The images array as far as groups are concerned: the group of each image.
class IImageGroupMap {
public:
    virtual ~IImageGroupMap() = default;
    virtual int ImageCount() const = 0;
    // The group of the image at an index inside 0 .. ImageCount() - 1; -1 none.
    virtual int ImageGroup(int nImageIndex) const = 0;
};

// The group of a document's image: -1 ("no group") for a document that the
// images array has not registered (a result still being set up) or whose
// index lies outside the array.
int GetGroupId(const IAppDocument& doc, const IImageGroupMap& groups);

// The open documents that fit a purpose, appended to the list. Taken, in
// template order: every document with a view whose image is loaded, when
// it is a normal image; a dark frame, flat field or bias image only when
// bIncludeCompatible is set and either no document is given or the given
// document is loaded and the frame is compatible with it, or else when it
// belongs to the group. Then removed: the given document; with
// bOutsideGroup the members of the group, without it (a group given)
// those outside it; with bDataPresent those whose pixels were released;
// with a compatibility reference those it is not compatible with. With
// bOrderByOverlap, a document and a group (and no outside-group flag or
// compatibility reference) the list is ordered by overlap with the document.
void CollectDocuments(CAppDocLst& list, const IDocumentList& docs, const IImageGroupMap& groups, IAppDocument* pDoc,
                      int nGroup, bool bOutsideGroup, bool bDataPresent, IAppDocument* pCompatibleRef,
                      bool bIncludeCompatible, bool bOrderByOverlap);

// Orders the list by the area that each image shares with the reference in
// group coordinates, largest first (equal areas keep their order); images
// that share nothing follow in their order, or are dropped with
// bDropDisjoint. Areas are 64-bit.
void OrderByOverlap(CAppDocLst& list, IAppDocument& reference, bool bDropDisjoint);
