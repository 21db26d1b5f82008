#pragma once

#include "documents/OpnParms.h"
#include "imagedata/ImageData.h"
#include "imagedata/ImageRect.h"

#include <string>
#include <vector>

class IRegisterSourceDoc;

// What the application model reads of an open image document: the
// operation history takes its snapshot from it, and collecting documents
// filters and orders by it. The desktop program's document implements it;
// tests use small fakes.
class IAppDocument {
public:
    virtual ~IAppDocument() = default;

    // Entry in the images array; -1 until the array has registered it.
    virtual int ImageIndex() const = 0;
    // The name shown in titles and messages, and the file's path (empty
    // while the image has never been saved).
    virtual std::string Title() const = 0;
    virtual std::string PathName() const = 0;
    virtual const COpnParms& OpnParms() const = 0;
    virtual tImageType ImageType() const = 0;
    // The document as the Register worker reads a source; null when it
    // cannot serve as one.
    virtual IRegisterSourceDoc* RegisterSource() { return nullptr; }

    // The document has finished opening or setting up.
    virtual bool IsImageLoaded() const = 0;
    // The document has a view (a document being made may not have one yet).
    virtual bool HasView() const = 0;
    // The pixels are in memory (not released).
    virtual bool IsDataPresent() const = 0;
    // Whether this image (a dark frame, flat field or bias image) may be
    // applied to the other; always true for a normal image.
    virtual bool AreImagesCompatible(IAppDocument& other) = 0;
    // The bounding box of the crop mask in group coordinates.
    virtual tImageRect GroupRect() = 0;
};

// A list of documents that it does not own.
using CAppDocLst = std::vector<IAppDocument*>;
