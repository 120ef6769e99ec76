#pragma once
// Notification codes a document sends to its views and panes. Codes 256 to
// 271 concern what the views show, 512 to 515 the containers and the local
// database. The data pointer that travels with a code is null unless noted.

enum ObserverHint : unsigned {
    HintWindowLevelChanged = 256,
    HintImageChanged = 257,     // data: null, or the object now shown
    HintSelectionChanged = 258, // data: the CSelection that changed
    HintAnnotationsAdded = 259,
    HintAnnotationsDeleted = 260,
    HintAnnotationStyleChanged = 261,
    HintCurrentObjectChanged = 262, // data: the object now shown, or null
    HintPatientInfoToggled = 263,
    HintFavoriteTagsChanged = 264,
    HintOverlayToggled = 265,
    HintLayoutChanged = 266,
    HintWindowLevelOptionsChanged = 267,
    HintBrowserOptionsChanged = 268,
    HintViewOptionsChanged = 269,
    // The main container was replaced by an empty one: every pointer into the
    // old tree is invalid.
    HintContainerReset = 270,
    // One leaf is about to leave the tree; data: the object, still alive.
    HintObjectRemoved = 271,
    HintContainerReplaced = 512,
    HintContainerContentAdded = 513,
    HintReceivedContainerChanged = 514,
    HintDatabaseChanged = 515,
};
