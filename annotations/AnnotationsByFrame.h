#pragma once
// Annotations of one image by frame, frames ascending, each frame's in order.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CAnnotationObject;

using AnnotationsByFrame = std::map<std::uint32_t, std::vector<std::shared_ptr<CAnnotationObject>>>;
