// Page script for the screen-source end-to-end test: runs in the console window only, lists the
// sources before and after the projector covers the second display, reads frames and prints one line
// per step for the test script.
(async () => {
  if (new URLSearchParams(location.search).has('mode')) return;
  const say = (tag, value) => console.log('E2E ' + tag + ' ' + JSON.stringify(value));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const call = async (name, args) => {
    try {
      return { ok: await window.lumenark.invoke(name, args || {}) };
    } catch (e) {
      return { error: String(e) };
    }
  };
  const frame = async (source, hint, seen) => {
    const started = performance.now();
    const r = await call('screen_frame', { source, hint, seen });
    if (!r.ok) return r;
    const seq = Number(new DataView(r.ok).getBigUint64(0, true));
    const out = { seq, bytes: r.ok.byteLength, ms: Math.round(performance.now() - started) };
    if (r.ok.byteLength > 8) {
      const image = await createImageBitmap(new Blob([r.ok.slice(8)], { type: 'image/jpeg' }));
      out.width = image.width;
      out.height = image.height;
    }
    return out;
  };
  const displays = (r) => (r.ok || []).filter((s) => s.kind === 'display');

  const before = await call('screen_sources');
  say('before', before);
  say('projector', await call('open_output_window', { label: 'projector' }));
  let after = before;
  for (let i = 0; i < 100 && displays(after).length !== 1; i++) {
    await sleep(100);
    after = await call('screen_sources');
  }
  say('after', after);
  const left = displays(after)[0] || {};
  const right = displays(before).find((d) => d.id !== left.id) || {};
  const first = await frame(left.id, '', 0);
  say('frame', first);
  say('next', await frame(left.id, '', first.seq));
  say('covered', await frame(right.id, '', 0));
  const helper = (before.ok || []).find((s) => s.name === 'Helper Slides') || {};
  say('window', await frame(helper.id, '', 0));
  say('hinted', await frame('window:1', 'HelperDeck: Helper Slides', 0));
  const last = await frame(left.id, '', 0);
  await sleep(3800);
  say('idle', { before: last.seq, after: await frame(left.id, '', last.seq) });
  say('done', true);
  await window.lumenark.process.exit(0);
})();
