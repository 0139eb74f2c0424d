import QtQuick
import QtQuick.Controls
import Brindlecast.Native

// The look every window of the program shares: dark, as a video player sits best in the dark;
// tooltips that tell what their control does now and never stand over an open menu; and Return
// that presses the button the keyboard is on.
ApplicationWindow {
    id: darkWindow
    palette.window: "#202124"
    palette.windowText: "#e8eaed"
    palette.base: "#2a2b2e"
    palette.alternateBase: "#26272a"
    palette.text: "#e8eaed"
    palette.button: "#34363a"
    palette.buttonText: "#e8eaed"
    palette.brightText: "#ffffff"
    palette.highlight: "#4f8cff"
    palette.highlightedText: "#ffffff"
    palette.placeholderText: "#9aa0a6"
    palette.mid: "#5f6368"
    palette.dark: "#17181a"
    palette.light: "#4a4c50"
    palette.toolTipBase: "#303134"
    palette.toolTipText: "#e8eaed"
    palette.disabled.windowText: "#6f7378"
    palette.disabled.text: "#6f7378"
    palette.disabled.buttonText: "#6f7378"
    palette.disabled.button: "#2a2b2e"
    palette.disabled.highlight: "#3a4a66"
    palette.disabled.highlightedText: "#9aa0a6"
    palette.disabled.placeholderText: "#5a5e63"
    palette.link: "#8ab4f8"
    palette.linkVisited: "#c58af9"

    ToolTipGuard {
        window: darkWindow
        toolTip: tipHolder.ToolTip.toolTip
    }
    ReturnPressesButtons { window: darkWindow }
    // Any item hands out the shared tooltip; this one is only for that.
    Item { id: tipHolder; visible: false }
}
