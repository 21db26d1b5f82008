#pragma once

// Tells when GTK's file chooser has finished reading its folder. The chooser
// reads the folder in steps run from the event loop, and its last step works
// on the chooser's file list: a chooser ended and destroyed before that step
// leaves it working on a list already gone (GTK criticals). A test that ends
// a chooser waits for this instead of for a guessed time.
//
// The chooser puts its folder's model on its list either when the folder has
// been read (inside the model's "finished-loading") or, for a slow folder,
// after a while with the reading still going, in which case the model's
// "finished-loading" comes later. The watch must start before the event loop
// runs the reading, i.e. before the chooser's model is on its list.

#include "tests/support/ui/UiTest.h"

#include <gtk/gtk.h>
#include <wx/window.h>

#include <chrono>

class CChooserFolderWatch {
public:
    explicit CChooserFolderWatch(wxWindow& dialog)
    {
        m_pList = FindFileList(dialog.GetHandle());
        if (m_pList == nullptr)
            return;
        g_object_ref(m_pList);
        // A model already there was put before the watch: its reading may
        // or may not have ended, which the watch cannot tell.
        m_bKnown = gtk_tree_view_get_model(m_pList) == nullptr;
        m_nListHandler = g_signal_connect(m_pList, "notify::model", G_CALLBACK(OnModel), this);
    }
    ~CChooserFolderWatch()
    {
        DropModel();
        if (m_pList != nullptr) {
            g_signal_handler_disconnect(m_pList, m_nListHandler);
            g_object_unref(m_pList);
        }
    }
    CChooserFolderWatch(const CChooserFolderWatch&) = delete;
    CChooserFolderWatch& operator=(const CChooserFolderWatch&) = delete;

    // True when the watch saw the chooser start reading: Wait() then waits
    // on the reading's end.
    bool Known() const { return m_bKnown; }
    bool Read() const { return m_bRead; }

    // Runs the event loop until the chooser's folder has been read, within
    // a generous bound (a loaded machine may take seconds). Without a known
    // start it runs the loop for a while instead.
    bool Wait(std::chrono::milliseconds bound = std::chrono::milliseconds(20000))
    {
        if (!m_bKnown) {
            PumpFor(std::chrono::milliseconds(200));
            return false;
        }
        return PumpUntil([this] { return m_bRead; }, bound);
    }

private:
    struct tFind {
        GtkTreeView* pFound = nullptr;
        bool bInChooser = false;
    };

    // The chooser's file list: the tree view inside its chooser widget
    // (internal children included, as the list is one).
    static GtkTreeView* FindFileList(GtkWidget* pRoot)
    {
        tFind find;
        Visit(pRoot, &find);
        return find.pFound;
    }
    static void Visit(GtkWidget* pWidget, gpointer pData)
    {
        auto* pFind = static_cast<tFind*>(pData);
        if (pFind->pFound != nullptr || pWidget == nullptr)
            return;
        const bool bOuter = pFind->bInChooser;
        if (GTK_IS_FILE_CHOOSER_WIDGET(pWidget))
            pFind->bInChooser = true;
        if (pFind->bInChooser && GTK_IS_TREE_VIEW(pWidget)) {
            pFind->pFound = GTK_TREE_VIEW(pWidget);
            return;
        }
        if (GTK_IS_CONTAINER(pWidget))
            gtk_container_forall(GTK_CONTAINER(pWidget), &CChooserFolderWatch::Visit, pData);
        pFind->bInChooser = bOuter;
    }

    static void OnModel(GtkTreeView* pList, GParamSpec*, gpointer pData)
    {
        auto* pWatch = static_cast<CChooserFolderWatch*>(pData);
        pWatch->DropModel();
        pWatch->m_bRead = false;
        GtkTreeModel* pModel = gtk_tree_view_get_model(pList);
        if (pModel == nullptr)
            return;  // a new folder is being read
        const guint nFinished = g_signal_lookup("finished-loading", G_OBJECT_TYPE(pModel));
        const GSignalInvocationHint* pHint = g_signal_get_invocation_hint(pModel);
        if (nFinished == 0 || (pHint != nullptr && pHint->signal_id == nFinished)) {
            // Filled at once, or put on the list as its reading ended.
            pWatch->m_bRead = true;
            return;
        }
        // Put on the list while still reading: its end is still to come,
        // and this handler runs after the chooser's own.
        pWatch->m_pModel = G_OBJECT(g_object_ref(pModel));
        pWatch->m_nModelHandler = g_signal_connect(pModel, "finished-loading", G_CALLBACK(OnFinished), pWatch);
    }
    static void OnFinished(GObject*, gpointer, gpointer pData)
    {
        static_cast<CChooserFolderWatch*>(pData)->m_bRead = true;
    }

    void DropModel()
    {
        if (m_pModel == nullptr)
            return;
        g_signal_handler_disconnect(m_pModel, m_nModelHandler);
        g_object_unref(m_pModel);
        m_pModel = nullptr;
    }

    GtkTreeView* m_pList = nullptr;
    gulong m_nListHandler = 0;
    GObject* m_pModel = nullptr;
    gulong m_nModelHandler = 0;
    bool m_bKnown = false;
    bool m_bRead = false;
};
