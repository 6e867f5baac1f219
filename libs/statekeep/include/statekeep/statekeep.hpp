#pragma once
// Persistence of one value per file: builder, resource, formats, storage and errors.

#include "statekeep/builder.hpp"
#include "statekeep/error.hpp"
#include "statekeep/format.hpp"
#include "statekeep/persistent.hpp"
#include "statekeep/storage.hpp"
