// Runs in window main of shell_e2e_host: checks the command channel, events and plugins end to end,
// prints PASS/FAIL lines and exits with the number of failures.
let failures = 0;
const check = (name, ok, detail) => {
  console.log((ok ? 'PASS ' : 'FAIL ') + name + (ok ? '' : ': ' + detail));
  if (!ok) failures += 1;
};
const rejection = async (promise) => {
  try {
    return 'resolved with ' + JSON.stringify(await promise);
  } catch (error) {
    return error;
  }
};
// Compares JSON values whatever the order of object keys.
const canonical = (value) => (Array.isArray(value) ? value.map(canonical)
  : value && typeof value === 'object' ? Object.fromEntries(Object.keys(value).sort().map((k) => [k, canonical(value[k])]))
  : value);
const same = (a, b) => JSON.stringify(canonical(a)) === JSON.stringify(canonical(b));
const api = window.lumenark;

try {
  check('api object', typeof api === 'object' && typeof api.invoke === 'function' && typeof api.listen === 'function' &&
        ['dialog', 'fs', 'log', 'opener', 'process', 'updater'].every((name) => typeof api[name] === 'object'),
        Object.keys(api || {}).join(','));

  const args = { a: 1, text: 'Amazing grace ✓', nested: { x: [1, 2, null] } };
  const echo = await api.invoke('get_system_info', args);
  check('json answer', same(echo.echo, args) && echo.window === 'main' && echo.local === true, JSON.stringify(echo));

  const bytes = await api.invoke('screen_frame', {});
  check('bytes answer', bytes instanceof ArrayBuffer && same(Array.from(new Uint8Array(bytes)), [1, 2, 3, 250]),
        String(bytes));

  const error = await rejection(api.invoke('cast_status', {}));
  check('error answer', error === 'the cast service is not running', error);

  for (const name of ['plugin:window|set_size', 'plugin:log|log', 'plugin:opener|reveal_item_in_dir', 'serch', 'Search']) {
    const refused = await rejection(api.invoke(name, {}));
    check('acl refuses ' + name, refused === 'Command ' + name + ' not allowed by ACL', refused);
  }

  const body = new Uint8Array(7680);
  for (let i = 0; i < body.length; i++) body[i] = i % 256;
  const raw = await api.invoke('audio_push', body, { 'X-File-Name': 'Psalm 23.wav' });
  check('raw body with headers', raw.size === 7680 && raw.sum === 30 * 32640 && raw.headers['x-file-name'] === 'Psalm 23.wav',
        JSON.stringify(raw).slice(0, 200));

  let unlistened = 0;
  const off = api.listen('cast-message', () => { unlistened += 1; });
  off();
  const received = new Promise((resolve) => api.listen('cast-message', (e) => resolve(e)));
  await api.invoke('cast_publish', { hello: 'world', n: 3 });
  const event = await received;
  check('native event reaches the page', event.event === 'cast-message' && same(event.payload, { hello: 'world', n: 3 }),
        JSON.stringify(event));
  check('unlisten stops a handler', unlistened === 0, unlistened);

  const status = await api.invoke('program_status', {});
  check('window queries from a worker thread', status.onMain === false && status.width === 1360 && status.height === 860 &&
        status.fullscreen === false && status.title === "Lumenark - Wayfarer's Edition", JSON.stringify(status));
  check('displays', same(status.displays.map((d) => [d.name, d.x, d.width]), [['left', 0, 1920], ['right', 1920, 1920]]),
        JSON.stringify(status.displays));

  const output = await api.invoke('program_feed', {});
  check('output window from a worker thread', same(output, {
    second_build: 'a window with the label `projector` already exists', hidden: true, visible: true, fullscreen: true,
    on_right: true, covers_right: true, native_id: true, title: 'Lumenark - Audience', setters: true, listed: true,
    closed: true, after_close: 'the window is closed', op_after_close: 'the window is closed',
  }), JSON.stringify(output));

  check('app version', (await api.invoke('plugin:app|version', {})) === '1.4.1', '');
  check('window title', (await api.invoke('plugin:window|title', {})) === "Lumenark - Wayfarer's Edition", '');
  check('path basename', (await api.invoke('plugin:path|basename', { path: '/a/b/c.txt' })) === 'c.txt', '');
  const tray = await rejection(api.invoke('plugin:tray|new', {}));
  check('unsupported group', tray === 'plugin:tray|new is not supported on this system', tray);
  const forbidden = await rejection(api.fs.readTextFile('/etc/hostname'));
  check('fs scope allows no path', forbidden === 'forbidden path: /etc/hostname', forbidden);
  const notAllowed = await rejection(api.opener.openUrl('https://example.org/'));
  check('opener refuses an address outside its list', notAllowed === 'Not allowed to open url https://example.org/', notAllowed);
  check('alert and confirm are native dialogs', !String(window.alert).includes('[native code]') &&
        !String(window.confirm).includes('[native code]'), String(window.confirm));

  // Link interception: a listener after ours sees what it decided and keeps the page where it is.
  let seen = null;
  window.addEventListener('click', (e) => { seen = e.defaultPrevented; e.preventDefault(); });
  const clickLink = (href, target, options) => {
    const link = document.createElement('a');
    link.href = href;
    if (target) link.target = target;
    document.body.append(link);
    link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...options }));
    link.remove();
    return seen;
  };
  check('new-window link to a listed address is taken', clickLink('https://lumenark.app/news', '_blank') === true, '');
  check('new-window link to another address is taken', clickLink('https://example.org/', '_blank') === true, '');
  check('ctrl-click is taken', clickLink('https://lumenark.app/ctrl', '', { ctrlKey: true }) === true, '');
  check('plain link is left to the page', clickLink('https://lumenark.app/plain') === false, '');
  check('alt-click is left to the page', clickLink('https://lumenark.app/alt', '_blank', { altKey: true }) === false, '');
  check('own page link is left to the page', clickLink('/?mode=stage', '_blank') === false, '');
  // Calls are served in order, so this one returns after the clicks' calls were handled.
  await rejection(api.opener.openUrl('https://lumenark.app/last'));
} catch (e) {
  check('no exception', false, (e && e.stack) || e);
}
console.log('DONE failures=' + failures);
await api.process.exit(failures);
