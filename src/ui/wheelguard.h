#pragma once

class QWidget;

// Choice lists, date and number fields under `root` change by the mouse wheel only while they
// have the keyboard focus; otherwise the wheel scrolls the page they are on. A physician
// scrolling a long form must not change a mark he passes over.
void guardWheel(QWidget* root);
