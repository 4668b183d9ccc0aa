// Declarations of the engine types the query interfaces name but that other engine folders own:
// the segment reader and searcher (reader), the schema and the term (schema).
#pragma once

namespace trovex {

class SegmentReader;
class Searcher;
class Schema;
class Term;

}  // namespace trovex
