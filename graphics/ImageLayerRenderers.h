#pragma once
// The drawing layer's renderers of an image object's picture and overlay
// text. The image objects know no drawing surface: they call the renderers
// of their environment, which the program fills in with these at start-up
// (the annotation layer comes with the annotation drawing).
struct ImageEnvironment;

// Sets the renderers of the picture, overlay and annotation layers and those
// of encapsulated documents (icon with caption, overlay); the other fields stay.
void AddImageLayerRenderers(ImageEnvironment& environment);

// Installs an environment that holds only these renderers: for programs and
// tests that draw images without the application's start-up.
void InstallImageLayerRenderers();
