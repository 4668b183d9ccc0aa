// Declarations of the engine types the query interfaces name but that other engine folders own:
// the segment reader and searcher (reader), the schema and the term (schema), a term's postings
// (postings).
#pragma once

namespace trovex {

class SegmentReader;
class Searcher;
class Schema;
class Term;
class SegmentPostings;

}  // namespace trovex
