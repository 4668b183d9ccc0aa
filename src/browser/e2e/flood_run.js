// Page script of the browser's flood test: a page that starts 300 downloads at once, one that starts
// 20 of the same name, a large file read back, and a page that asks questions without end. BASE and
// BIG are filled in by the test script; one line per step.
(async () => {
  if (new URLSearchParams(location.search).has('mode')) return;
  const BASE = '__BASE__';
  const BIG = Number('__BIG__');
  const GATE = '__GATE__';
  const say = (tag, value) => console.log('E2E ' + tag + ' ' + JSON.stringify(value));
  const call = async (name, args) => {
    try {
      return { ok: await window.lumenark.invoke(name, args || {}) };
    } catch (e) {
      return { error: String(e) };
    }
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, seconds) => {
    for (const deadline = Date.now() + seconds * 1000; Date.now() < deadline && !test();) await sleep(100);
    return test();
  };
  const labels = { back: 'Back', forward: 'Forward', reload: 'Reload', address: 'Address', bookmarks: 'Bookmarks',
                   save: 'Save', saved: 'Saved', openOutside: 'Open outside' };
  const downloads = [];
  window.lumenark.listen('browser-download', (e) => downloads.push(e.payload));
  const dialogs = [];
  window.lumenark.listen('browser-dialog', (e) => dialogs.push(e.payload));
  const of = (part) => downloads.filter((d) => d.url.includes(part));
  const ends = (part) => of(part).filter((d) => d.done);

  say('open', await call('open_browser_window', { url: BASE + '/flood', labels }));
  await until(() => ends('/flood-file').length >= 300, 150);
  await sleep(1000);  // anything more would come now
  say('flood', { starts: of('/flood-file').filter((d) => !d.done).length, ends: ends('/flood-file').length,
                 ok: ends('/flood-file').filter((d) => d.ok).length });

  say('go-same', await call('browser_go', { url: BASE + '/same' }));
  await until(() => ends('/same.pdf').length >= 20, 60);
  const same = [];
  for (const end of ends('/same.pdf')) {
    const bytes = end.ok ? await call('browser_read_download', { path: end.path }) : { error: 'failed' };
    same.push({ url: end.url, path: end.path, ok: end.ok,
                text: bytes.ok ? new TextDecoder().decode(bytes.ok) : bytes.error });
  }
  say('same', same);

  if (BIG > 0) {
    say('go-big', await call('browser_go', { url: BASE + '/big?bytes=' + BIG }));
    await until(() => ends('/big').length >= 1, 120);
    const end = ends('/big')[0] || {};
    say('read-ready', end);
    for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
      if ((await fetch(BASE + '/gate?file=' + encodeURIComponent(GATE)).catch(() => ({}))).status === 200) break;
      await sleep(100);
    }
    let read = await call('browser_read_download', { path: end.path || '' });
    say('read', read.ok ? { bytes: read.ok.byteLength } : read);
    read = null;
  }

  say('go-asks', await call('browser_go', { url: BASE + '/asks' }));
  const asked = Date.now();
  await until(() => false, 3);
  say('go-after', await call('browser_go', { url: BASE + '/after' }));
  let state = null;
  for (let i = 0; i < 300; i++) {
    state = (await call('browser_state')).ok || {};
    if (state.url === BASE + '/after') break;
    await sleep(100);
  }
  say('after-state', state);
  say('dialogs', { seconds: (Date.now() - asked) / 1000, told: dialogs });
  // The test script looks for the page's request; give it the time to leave.
  await sleep(2000);
  say('done', true);
  await window.lumenark.process.exit(0);
})();
