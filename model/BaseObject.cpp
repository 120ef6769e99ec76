/*
 * Gives tree nodes and annotations a default drawing step that paints nothing.
 */
#include "model/BaseObject.h"

void CBaseObject::Draw(CGraphics*, const GraphicsOptions&) {}
