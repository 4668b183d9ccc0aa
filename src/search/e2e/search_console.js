// Runs in window main of the real program over the fixture library: the library commands as the
// front end calls them. Prints PASS/FAIL lines and exits with the number of failures.
let failures = 0;
const check = (name, ok, detail) => {
  console.log((ok ? 'PASS ' : 'FAIL ') + name + (ok ? '' : ': ' + detail));
  if (!ok) failures += 1;
};
const api = window.lumenark;
const rejection = async (promise) => {
  try {
    return 'resolved with ' + JSON.stringify(await promise);
  } catch (error) {
    return String(error);
  }
};
const ids = (answer) => answer.results.map((r) => r.id).sort().join(',');
const search = (query, mode, extra = {}) => api.invoke('search', { query, mode, ...extra });

try {
  check('first load copies', await api.invoke('init_index') === 'Prebuilt index successfully copied and loaded.', '');
  check('second load reuses', await api.invoke('init_index') === 'Index loaded from disk.', '');

  const content = await search('grace', 'sermon-content');
  check('sermon paragraphs', ids(content) === '47-0412-1,47-0412-2,53-0609-1', JSON.stringify(content));
  check('total count', content.totalCount === 3, content.totalCount);
  check('key order', JSON.stringify(Object.keys(content.results[0])) ===
        '["source","title","snippet","id","location","sermonCode","resultType","paragraphRef"]',
        JSON.stringify(content.results[0]));
  check('snippet marks the word', content.results.every((r) => r.snippet.includes('<b>grace</b>')),
        JSON.stringify(content.results.map((r) => r.snippet)));

  const bible = await search('grace', 'bible');
  check('bible verses', ids(bible) === 'B-1' && bible.results[0].resultType === 'bible' &&
        bible.results[0].snippet === 'For God so loved the world that he gave grace' &&
        bible.results[0].paragraphRef === null, JSON.stringify(bible));
  const mixed = await search('grace', '');
  check('mixed corpus', ids(mixed) === '47-0412-1,47-0412-2,53-0609-1,B-1', JSON.stringify(mixed));
  const titles = await search('faith', 'sermon-title');
  check('titles once per sermon', ids(titles) === '47-0412' && titles.totalCount === 2 &&
        titles.results[0].snippet === '', JSON.stringify(titles));
  const exact = await search('faith hope', 'sermon-content', { searchType: 'exact' });
  check('exact mode', ids(exact) === '47-0412-1' && exact.totalCount === 2, JSON.stringify(exact));
  const prefix = await search('faith hop*', 'sermon-content');
  check('prefix word', ids(prefix) === '47-0412-1,47-0412-2', JSON.stringify(prefix));
  const one = await search('grace', 'sermon-content', { sermonId: '53-0609' });
  check('sermon id', ids(one) === '53-0609-1', JSON.stringify(one));
  const missing = await rejection(api.invoke('search', { query: 'x' }));
  check('missing mode is the shell\'s refusal', missing === 'command search missing required key mode', missing);

  const sermon = await api.invoke('get_sermon_content', { id: '47-0412' });
  check('sermon content', JSON.stringify(sermon) ===
        '{"id":"47-0412","title":"Faith Is The Substance","sermonCode":"47-0412","location":"Oakland CA",' +
        '"content":[{"type":"p","text":"Faith and hope abide grace","level":null,"ref":"E-1"}]}', JSON.stringify(sermon));
  check('unknown sermon', await rejection(api.invoke('get_sermon_content', { id: 'nope' })) ===
        'Sermon file with id nope not found', '');

  check('clear', await api.invoke('clear_index') === 'Index directory cleared. Restart app or click Re-index to rebuild.', '');
  check('cleared twice', await api.invoke('clear_index') === 'Index directory does not exist. Nothing to clear.', '');
  check('search after clear', await rejection(search('grace', 'bible')) === 'Index not initialized', '');
} catch (error) {
  check('no exception', false, String(error && error.stack || error));
}
await api.process.exit(failures);
