#pragma once
#include "windowsys/graphicsvc/Image.h"
#include "windowsys/windowing/Comp.h"

// One picture scaled to the component. Without a fixed size it asks for the
// picture's size and may be stretched without limit.
class ImageField : public ContainerInt {
public:
    // A null picture shows nothing and asks for 1 x 1.
    static Ref<ImageField> create(const Ref<Image>& image);
    virtual void setImage(const Ref<Image>& image) = 0;
    // From now on the field asks for this size alone.
    virtual void setSize(const Dim& size) = 0;
    virtual Ref<Image> image() = 0;
};
