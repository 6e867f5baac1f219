#pragma once
// The system's one JSON implementation: writer, pull reader and typed forms.

#include "json/codec.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
