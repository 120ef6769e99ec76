#pragma once
// The root and the starting node of a command that acts on a scope of the
// current object (its image, series, study, patient or all patients).

class CCollectionObject;

struct ContainerAndObject {
    // The container that holds the node, the node itself for an ordinary picture
    // opened on its own, or null.
    CCollectionObject* root = nullptr;
    CCollectionObject* object = nullptr; // the node that was given
};

// Takes no lock; the node must not be null.
ContainerAndObject GetContainerAndObject(CCollectionObject* node);
