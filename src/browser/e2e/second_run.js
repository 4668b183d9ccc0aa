// Page script of the browser's end-to-end test, second run of the program on the same data folders.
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
  say('open', await call('open_browser_window', { url: BASE + '/cookie?phase=restart', labels }));
  for (let i = 0; i < 150; i++) {
    if (((await call('browser_state')).ok || {}).url === BASE + '/cookie?phase=restart') break;
    await sleep(100);
  }
  let sent = null;
  for (let i = 0; i < 150; i++) {
    sent = await call('browser_send_selection');
    if (sent.ok === true) break;
    await sleep(100);
  }
  say('loaded', sent);
  say('done', true);
  await window.lumenark.process.exit(0);
})();
