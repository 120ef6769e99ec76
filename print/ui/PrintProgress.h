#pragma once
// Printing with the program's progress dialog.

class CPrintPageRenderer;
class QPrinter;
class QWidget;

// Prints pages `first` to `last` (0: to the end) of `renderer` on `printer`.
// A print of more than a few pages shows the progress dialog, owned by
// `owner`: the pages are drawn on this thread, one a turn of the dialog's
// event loop (they read the open document and its views), while a task of
// the dialog waits for the last. Cancel stops after the page being drawn
// and abandons the print. Answers whether every page was printed.
bool PrintWithProgress(CPrintPageRenderer& renderer, QPrinter& printer, unsigned first, unsigned last, QWidget* owner);
