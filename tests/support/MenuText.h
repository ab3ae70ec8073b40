#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A popup menu written out as one line, so that tests compare whole menus: items separated by
    "|", "-" for a separator, "*" after a ticked item, "#id" for an item that returns an id below
    1000, " (off)" for a disabled item and a submenu's items in braces. */
inline juce::String menuText (const juce::PopupMenu& menu)
{
    juce::StringArray parts;
    juce::PopupMenu::MenuItemIterator it (menu);
    while (it.next())
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
        {
            parts.add ("-");
            continue;
        }
        auto text = item.text;
        if (item.isTicked)
            text << "*";
        if (item.subMenu == nullptr && item.itemID > 0 && item.itemID < 1000)
            text << "#" << item.itemID;
        if (! item.isEnabled)
            text << " (off)";
        if (item.subMenu != nullptr)
            text << "{" << menuText (*item.subMenu) << "}";
        parts.add (text);
    }
    return parts.joinIntoString ("|");
}

/** The item with that text in the named submenu (or nullptr). */
inline const juce::PopupMenu::Item* menuItem (const juce::PopupMenu& menu, const juce::String& submenu, const juce::String& text)
{
    juce::PopupMenu::MenuItemIterator it (menu);
    while (it.next())
    {
        const auto& item = it.getItem();
        if (item.subMenu == nullptr || item.text != submenu)
            continue;
        juce::PopupMenu::MenuItemIterator inner (*item.subMenu);
        while (inner.next())
            if (inner.getItem().text == text)
                return &inner.getItem();
    }
    return nullptr;
}
