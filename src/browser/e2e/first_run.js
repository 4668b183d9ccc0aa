// Page script of the browser's end-to-end test, first run: drives the browser from the console window
// against the loopback test site and prints one line per step. BASE is filled in by the test script.
(async () => {
  if (new URLSearchParams(location.search).has('mode')) return;
  const BASE = '__BASE__';
  const say = (tag, value) => console.log('E2E ' + tag + ' ' + JSON.stringify(value));
  const call = async (name, args) => {
    try {
      return { ok: await window.lumenark.invoke(name, args || {}) };
    } catch (e) {
      return { error: String(e) };
    }
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const labels = { back: 'Back', forward: 'Forward', reload: 'Reload', address: 'Address', bookmarks: 'Bookmarks',
                   save: 'Save', saved: 'Saved', openOutside: 'Open outside' };
  const urlBecomes = async (url) => {
    for (let i = 0; i < 150; i++) {
      const state = (await call('browser_state')).ok || {};
      if (state.url === url) return state;
      await sleep(100);
    }
    return (await call('browser_state')).ok;
  };
  const selected = async () => {
    let sent = null;
    for (let i = 0; i < 150; i++) {
      sent = await call('browser_send_selection');
      if (sent.ok === true) break;
      await sleep(100);
    }
    return sent;
  };
  const songs = [];
  window.lumenark.listen('browser-song', (e) => songs.push(e.payload));
  const downloads = [];
  window.lumenark.listen('browser-download', (e) => downloads.push(e.payload));

  say('open', await call('open_browser_window', { url: BASE + '/start', labels }));
  // The page selects its words once its fetch to our scheme has settled.
  say('selection', await selected());
  await sleep(200);
  say('song', songs[0] || null);

  say('go-popup', await call('browser_go', { url: BASE + '/popup' }));
  say('popup-state', await urlBecomes(BASE + '/opened'));

  say('go-file', await call('browser_go', { url: 'file:///etc/hostname' }));
  say('go-filelink', await call('browser_go', { url: BASE + '/filelink' }));
  await sleep(1500);
  say('filelink-state', (await call('browser_state')).ok);

  // The test script now drags a local file onto the page, as an operator may from the file manager,
  // and then a web address. WebKit would load the file; only our filter stops it.
  await call('open_browser_window', { labels });  // brings the browser window to the front
  await sleep(500);
  say('drop-ready', true);
  const dropped = [];
  for (const deadline = Date.now() + 45000; Date.now() < deadline;) {
    const url = ((await call('browser_state')).ok || {}).url;
    if (dropped[dropped.length - 1] !== url) dropped.push(url);
    if (url === BASE + '/dropped') break;
    await sleep(50);
  }
  say('dropped-urls', dropped);

  say('go-download', await call('browser_go', { url: BASE + '/report.pdf' }));
  for (let i = 0; i < 150 && !downloads.some((d) => d.done); i++) await sleep(100);
  say('downloads', downloads);
  const end = downloads.find((d) => d.done) || {};
  const bytes = await call('browser_read_download', { path: end.path || '' });
  say('download-bytes', bytes.ok ? new TextDecoder().decode(bytes.ok) : bytes);
  say('go-long', await call('browser_go', { url: BASE + '/long' }));
  const longEnd = () => downloads.find((d) => d.done && d.url === BASE + '/long');
  for (let i = 0; i < 150 && !longEnd(); i++) await sleep(100);
  say('long-download', longEnd() || null);

  say('close', await call('plugin:window|close', { label: 'browser' }));
  for (let i = 0; i < 50; i++) {
    if (((await call('browser_go', { url: BASE + '/x' })).error || '') === 'The browser window is closed') break;
    await sleep(100);
  }
  say('closed-state', (await call('browser_state')).ok);
  say('reopen', await call('open_browser_window', { url: BASE + '/cookie?phase=reopen', labels }));
  say('reopen-state', await urlBecomes(BASE + '/cookie?phase=reopen'));
  say('reopen-loaded', await selected());
  say('done', true);
  await window.lumenark.process.exit(0);
})();
