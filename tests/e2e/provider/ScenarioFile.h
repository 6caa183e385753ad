#pragma once

#include <string>

#include "FakeWmiWorld.h"

// Fills a world from a scenario file: UTF-8 text, one tab-separated entry a
// line, '#' starting a comment.
//   class     <class>                         the class exists (maybe empty)
//   instance  <class> <label> <prop>=<value>  one instance, any number of properties
//   fail      <step> <hresult>                 see FakeWmiWorld's steps
//   stall     <step> <milliseconds>            the step takes that long
// A value is "str:<text>", "i4:<number>", "bool:<0|1>", "null" or "object"
// (each read hands out a new counted object).
bool LoadScenario(const std::wstring &path, FakeWmiWorld *world);
