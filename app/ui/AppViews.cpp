#include "app/ui/AppViews.h"

#include "documents/ui/QuenMarkDoc.h"
#include "view/ui/ImageView.h"

#include <wx/mdi.h>

wxWindow* MakeImageView(wxWindow* pFrame, IViewHost& host, CQuenMarkDoc& doc)
{
    if (auto* pChild = dynamic_cast<wxMDIChildFrame*>(pFrame))
        if (wxMDIParentFrame* pParent = pChild->GetMDIParent())
            if (wxWindow* pClient = pParent->GetClientWindow())
                pFrame->SetSize(pClient->GetClientSize());
    auto* pView = new CQuenMarkView(pFrame, host, doc.Model());
    pView->SetSize(pFrame->GetClientSize());
    return pView;
}

void UpdateImageView(wxWindow* pCanvas, bool bFirst)
{
    if (bFirst)
        if (auto* pView = dynamic_cast<CQuenMarkView*>(pCanvas))
            pView->InitialUpdate();
    pCanvas->Refresh(false);
}
