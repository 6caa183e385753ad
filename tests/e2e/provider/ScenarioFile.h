#pragma once

#include <string>

#include "FakeWmiWorld.h"

// Fills a world from a scenario file: UTF-8 text, one tab-separated entry a
// line, '#' starting a comment.
//   class     <class>                         the class exists (maybe empty)
//   instance  <class> <label> <prop>=<value>  one instance, any number of properties
//   fail      <step> <hresult>                 see FakeWmiWorld's steps
//   stall     <step> <milliseconds>            the step takes that long
// A value is "str:<text>", "i4:<number>", "bool:<0|1>", "null", "object"
// (each read hands out a new counted object), "bytes:<hex>" (an array of
// bytes) or "embedded:<prop>=<value>" (an embedded instance of that one
// property, handed out anew on every read).
bool LoadScenario(const std::wstring &path, FakeWmiWorld *world);
