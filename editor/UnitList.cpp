/*
 * Builds one image tile per registered unit type and stacks them in a column, each picture centred
 * in its cell with its name drawn beneath it. heightForWidth and resized use the same cell sizes
 * from pictureSize, so the container can size the list before laying it out. resized stores each
 * caption's glyphs by type name, and paint only draws those stored glyphs.
 */
#include "editor/UnitList.h"

#include "editor/ModulePictures.h"
#include "engine/QLConfig.h"
#include "widgets/QLFonts.h"

namespace
{
const juce::Colour captionColour { 0xfff0f0f0 };
constexpr float captionHeight = 17.0f;
/** The room a caption keeps from the browser's frame on the left and the scroll bar on the
    right. */
constexpr float captionMargin = 4.0f;
} // namespace

UnitList::UnitList()
{
    for (const auto& type : Quillet::orderedUnitNames)
        tiles.push_back (std::make_unique<KTImageButton> (pictureFor (type)));

    for (size_t i = 0; i < tiles.size(); ++i)
    {
        // Tile names are the type strings, which is also how captionGlyphs is keyed.
        tiles[i]->setName (Quillet::orderedUnitNames[(int) i]);
        addAndMakeVisible (*tiles[i]);
    }
}

juce::Image UnitList::pictureFor (const juce::String& typeName)
{
    // Types the registry does not know get an empty image, which pictureSize turns into a zero
    // size.
    if (Quillet::getUnitIndex (typeName) < 0)
        return {};
    return ModulePictures::of (typeName);
}

juce::Point<float> UnitList::pictureSize (const juce::Image& picture, int listWidth)
{
    if (! picture.isValid() || picture.getHeight() <= 0)
        return {};
    // Example: a 400 x 200 picture is 360 wide at height 180; in a 300-wide list it is shrunk to
    // 284 wide and 180 x 284 / 360 = 142 high.
    const float t = (float) picture.getWidth() / (float) picture.getHeight() * pictureHeight;
    if (t > (float) listWidth)
        return { (float) (listWidth - 16), pictureHeight * (float) (listWidth - 16) / t };
    return { t, pictureHeight };
}

int UnitList::heightForWidth (int listWidth) const
{
    int sum = 0;
    for (const auto& tile : tiles)
        sum = (int) ((float) sum + pictureSize (tile->image, listWidth).y + 4.0f + 28.0f);
    return sum + 32;
}

float UnitList::captionHeightFor (int listWidth, int seenWidth) const
{
    // Centred in the list, a caption has the same room on both sides of the middle.
    const float middle = (float) listWidth / 2.0f;
    // A negative seenWidth means the whole width is visible.
    const float seen = seenWidth < 0 ? (float) listWidth : (float) juce::jmin (seenWidth, listWidth);
    // Example: listWidth 200 and seenWidth 190 give a middle of 100 and room = 2 x min(96, 86) =
    // 172.
    const float room = 2.0f * juce::jmin (middle - captionMargin, seen - middle - captionMargin);
    if (room <= 0.0f)
        return captionHeight;

    // Text widths grow with the font height: the widest name sets the height for all captions.
    const auto font = QLFonts::futura (captionHeight);
    float height = captionHeight;
    for (const auto& tile : tiles)
    {
        const float width = font.getStringWidthFloat (tile->getName());
        if (width > room)
            height = juce::jmin (height, std::floor (captionHeight * room / width * 10.0f) / 10.0f);
    }
    return height;
}

void UnitList::resized()
{
    const int w = getWidth();
    int top = 0;
    int remaining = getHeight();
    const auto captionFont = QLFonts::futura (captionHeightFor (w, visibleWidth));

    for (auto& tile : tiles)
    {
        const auto size = pictureSize (tile->image, w);
        // The cell is cut to the height that remains, so the last cells never reach past the
        // list's bottom.
        const int cell = juce::jmin ((int) (size.y + cellPadding), remaining);
        const int tileWidth = (int) (size.x + 4.0f);
        const int tileHeight = (int) (size.y + 4.0f);
        tile->setBounds ((w - tileWidth) / 2, top + (cell - tileHeight) / 2, tileWidth, tileHeight);

        if (w > 0 && remaining > 0)
        {
            auto& glyphs = captionGlyphs[tile->getName()];
            glyphs.clear();
            glyphs.addCurtailedLineOfText (captionFont, tile->getName(), 0.0f, 0.0f, (float) w, false);
            const auto box = glyphs.getBoundingBox (0, -1, false);
            // Each caption is centred in an 18-pixel band just below its tile.
            const auto band = juce::Rectangle<float> (0.0f, (float) tile->getBottom(), (float) w, 18.0f);
            glyphs.moveRangeOfGlyphs (0, -1, band.getCentreX() - box.getCentreX(), band.getCentreY() - box.getCentreY());
        }

        top += cell;
        remaining -= cell;
    }
}

void UnitList::paint (juce::Graphics& g)
{
    g.setColour (captionColour);
    for (auto& tile : tiles)
    {
        const auto found = captionGlyphs.find (tile->getName());
        if (found != captionGlyphs.end())
            found->second.draw (g);
    }
}
