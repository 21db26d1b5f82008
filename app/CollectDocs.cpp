/*
 * Picks the open documents that suit an operation and, on request, ranks them by the area they
 * share with a reference image. CollectDocuments works in passes: a broad pick, the removal of
 * what the caller's filters exclude, and the optional ranking through OrderByOverlap. GetGroupId
 * tells the first two passes which group a document is in. Nothing is kept between calls, and the
 * lists hold borrowed pointers.
 */
#include "app/CollectDocs.h"

#include <algorithm>
#include <cstdint>

int GetGroupId(const IAppDocument& doc, const IImageGroupMap& groups)
{
    const int nIndex = doc.ImageIndex();
    if (nIndex < 0 || nIndex >= groups.ImageCount())
        return -1;
    return groups.ImageGroup(nIndex);
}

void CollectDocuments(CAppDocLst& list, const IDocumentList& docs, const IImageGroupMap& groups, IAppDocument* pDoc,
                      int nGroup, bool bOutsideGroup, bool bDataPresent, IAppDocument* pCompatibleRef,
                      bool bIncludeCompatible, bool bOrderByOverlap)
{
    // What is taken is appended after what the caller's list already holds;
    // only that part is filtered and ordered.
    const std::size_t nFirst = list.size();
    for (tDocTemplate nTemplate : kDocTemplates) {
        for (IAppDocument* pCandidate : docs.TemplateDocuments(nTemplate)) {
            if (!pCandidate || !pCandidate->IsImageLoaded() || !pCandidate->HasView())
                continue;
            // Frames that are neither normal nor accepted as compatible are judged by group alone.
            // With nGroup -1 that takes the ones without a group, because GetGroupId gives -1 for
            // them too.
            bool bTake;
            if (bIncludeCompatible && (!pDoc || (pDoc->IsImageLoaded() && pCandidate->AreImagesCompatible(*pDoc))))
                bTake = true;
            else if (pCandidate->ImageType() == ImgNormal)
                bTake = true;
            else
                bTake = GetGroupId(*pCandidate, groups) == nGroup;
            if (bTake)
                list.push_back(pCandidate);
        }
    }

    // No filter was asked for, so the removal pass can be left out. No ranking is lost by
    // returning here, since it needs pDoc.
    if (nGroup == -1 && !pDoc && !bOutsideGroup && !bDataPresent && !pCompatibleRef)
        return;
    const auto itRemoved =
        std::remove_if(list.begin() + static_cast<std::ptrdiff_t>(nFirst), list.end(), [&](IAppDocument* pEntry) {
            if (pEntry == pDoc)
                return true;
            const int nEntryGroup = GetGroupId(*pEntry, groups);
            if (bOutsideGroup)
                return nEntryGroup == nGroup;
            if (nGroup != -1 && nEntryGroup != nGroup)
                return true;
            if (bDataPresent && !pEntry->IsDataPresent())
                return true;
            return pCompatibleRef && !pCompatibleRef->AreImagesCompatible(*pEntry);
        });
    list.erase(itRemoved, list.end());

    // The new part is ranked in a copy, so that the caller's earlier entries stay in front.
    // Passing true also drops documents that share no area with pDoc, so the list can get shorter
    // here.
    if (bOrderByOverlap && pDoc && nGroup != -1 && !bOutsideGroup && !pCompatibleRef) {
        CAppDocLst taken(list.begin() + static_cast<std::ptrdiff_t>(nFirst), list.end());
        OrderByOverlap(taken, *pDoc, true);
        list.resize(nFirst);
        list.insert(list.end(), taken.begin(), taken.end());
    }
}

void OrderByOverlap(CAppDocLst& list, IAppDocument& reference, bool bDropDisjoint)
{
    const tImageRect rcRef = reference.GroupRect();
    struct tEntry {
        IAppDocument* pDoc;
        std::int64_t nArea;
    };
    std::vector<tEntry> overlapping;
    CAppDocLst disjoint;
    for (IAppDocument* pEntry : list) {
        const tImageRect rc = pEntry->GroupRect();
        // Spans in 64 bits: group coordinates may lie far apart.
        const std::int64_t nRows =
            std::int64_t{std::min(rc.nEndRow, rcRef.nEndRow)} - std::max(rc.nFirstRow, rcRef.nFirstRow);
        const std::int64_t nCols =
            std::int64_t{std::min(rc.nEndCol, rcRef.nEndCol)} - std::max(rc.nFirstCol, rcRef.nFirstCol);
        // Both spans must be positive, since two negative ones would multiply to a positive area.
        // Images that only touch have a span of 0 and count as disjoint. For a reference with rows
        // and columns 0 to 100, an image with rows 50 to 150 and columns 80 to 200 gives 50 * 20 =
        // 1000.
        if (nRows > 0 && nCols > 0)
            overlapping.push_back({pEntry, nRows * nCols});
        else if (!bDropDisjoint)
            disjoint.push_back(pEntry);
    }
    // Largest first; a stable sort keeps equal areas in collection order.
    std::stable_sort(overlapping.begin(), overlapping.end(),
                     [](const tEntry& a, const tEntry& b) { return a.nArea > b.nArea; });
    list.clear();
    for (const tEntry& entry : overlapping)
        list.push_back(entry.pDoc);
    list.insert(list.end(), disjoint.begin(), disjoint.end());
}
