#include "view/ui/BandBlit.h"

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include <cairo.h>

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The DC's cairo context, or null when it draws some other way.
cairo_t* CairoOf(wxDC& dc)
{
#if wxUSE_CAIRO && wxUSE_GRAPHICS_CONTEXT
    wxGraphicsContext* pGC = dc.GetGraphicsContext();
    if (!pGC || pGC->GetRenderer() != wxGraphicsRenderer::GetCairoRenderer())
        return nullptr;
    return static_cast<cairo_t*>(pGC->GetNativeContext());
#else
    (void)dc;
    return nullptr;
#endif
}

void DrawThroughImage(wxDC& dc, const std::uint8_t* pRGB, int nStride, int w, int h, int x, int y)
{
    const std::size_t nRow = static_cast<std::size_t>(w) * 3;
    // wxImage takes the buffer over and frees it with free().
    auto* pData = static_cast<unsigned char*>(std::malloc(nRow * static_cast<std::size_t>(h)));
    if (!pData)
        return;
    for (int r = 0; r < h; ++r)
        std::memcpy(pData + nRow * static_cast<std::size_t>(r), pRGB + static_cast<std::ptrdiff_t>(nStride) * r, nRow);
    wxImage image(w, h, pData, false);
    dc.DrawBitmap(wxBitmap(image), x, y);
}

// One row of RGB bytes into cairo's RGB24 words, 0x00RRGGBB in native order.
void PackRow(const std::uint8_t* s, std::uint32_t* d, int w)
{
    int c = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four bytes at a time: R G B and the next pixel's red, reversed and
        // shifted so that the extra byte drops out. The last pixel is left to
        // the loop below, so that the read stays inside the row.
        for (; c + 1 < w; ++c, s += 3) {
            std::uint32_t v;
            std::memcpy(&v, s, 4);
            d[c] = __builtin_bswap32(v) >> 8;
        }
    }
    for (; c < w; ++c, s += 3)
        d[c] = (std::uint32_t{s[0]} << 16) | (std::uint32_t{s[1]} << 8) | s[2];
}

struct tSurfaceRelease {
    void operator()(cairo_surface_t* p) const
    {
        // Finishing detaches any snapshot cairo still holds, so that the
        // pixels can be written again by the next paint.
        cairo_surface_finish(p);
        cairo_surface_destroy(p);
    }
};

}  // namespace

void DrawRGBBand(wxDC& dc, const std::uint8_t* pRGB, int nStride, int w, int h, int x, int y,
                 std::vector<std::uint32_t>& scratch)
{
    if (w <= 0 || h <= 0)
        return;
    cairo_t* cr = CairoOf(dc);
    const int nSurfaceStride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w);
    if (!cr || nSurfaceStride != w * 4) {
        DrawThroughImage(dc, pRGB, nStride, w, h, x, y);
        return;
    }
    // RGB24: one native-endian word a pixel, 0x00RRGGBB.
    scratch.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int r = 0; r < h; ++r)
        PackRow(pRGB + static_cast<std::ptrdiff_t>(nStride) * r,
                scratch.data() + static_cast<std::size_t>(w) * static_cast<std::size_t>(r), w);
    std::unique_ptr<cairo_surface_t, tSurfaceRelease> pSurface(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(scratch.data()), CAIRO_FORMAT_RGB24, w, h, nSurfaceStride));
    if (cairo_surface_status(pSurface.get()) != CAIRO_STATUS_SUCCESS) {
        DrawThroughImage(dc, pRGB, nStride, w, h, x, y);
        return;
    }
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, pSurface.get(), x, y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    cairo_restore(cr);
}
