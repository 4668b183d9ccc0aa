// Output windows in the console: each output can be opened on the display the program chooses (the
// first free one, never the console's own), and every row shows where its output is now. The
// display table is marked with the primary display and the one the console is on.
(() => {
  const api = window.lumenark;
  if (!api || new URLSearchParams(location.search).has('mode')) return;
  const box = document.getElementById('outputs');
  const body = document.querySelector('#displays tbody');
  if (!box || !body) return;

  const labels = ['projector', 'stage', 'stage-2', 'stage-3', 'stage-4', 'stage-5', 'stage-6', 'musician', 'broadcast'];
  const rows = new Map();
  for (const row of box.querySelectorAll('.output-row')) rows.set(row.firstElementChild.textContent, row);

  const refresh = async () => {
    let open = [];
    try { open = await api.invoke('open_outputs', {}); } catch (e) { open = []; }
    const places = new Map(open.map((o) => [o.label, o.place]));
    for (const [label, row] of rows) row.querySelector('.place').textContent = places.get(label) ?? 'closed';
  };
  const act = async (command, args) => {
    try { await api.invoke(command, args); } catch (e) { console.error(`${command}: ${e}`); }
    refresh();
  };

  for (const label of labels) {
    let row = rows.get(label);
    if (!row) {
      row = document.createElement('div');
      row.className = 'output-row';
      row.innerHTML = `<span>${label}</span>`;
      const close = document.createElement('button');
      close.className = 'secondary';
      close.textContent = 'Close';
      close.onclick = () => act('close_output_window', { label });
      const floating = document.createElement('button');
      floating.textContent = 'Open floating';
      floating.onclick = () => act('open_output_window', { label, floating: true });
      row.append(floating, close);
      box.append(row);
      rows.set(label, row);
    }
    const open = document.createElement('button');
    open.textContent = 'Open on a free display';
    open.onclick = () => act('open_output_window', { label });
    row.insertBefore(open, row.children[1]);
    const place = document.createElement('em');
    place.className = 'place';
    row.append(place);
    // Any button may move an output; look again once the window manager has placed the window.
    row.addEventListener('click', (e) => { if (e.target.tagName === 'BUTTON') setTimeout(refresh, 1200); });
  }
  body.addEventListener('click', (e) => { if (e.target.tagName === 'BUTTON') setTimeout(refresh, 1200); });

  new MutationObserver(async () => {
    let displays = [];
    try { displays = await api.invoke('get_available_monitors', {}); } catch (e) { return; }
    for (const row of body.rows) {
      const info = displays.find((d) => String(d.id) === row.cells[0].textContent);
      if (!info || row.dataset.flagged) continue;
      row.dataset.flagged = '1';
      const flags = [info.is_primary && 'primary', info.is_current_main && 'console'].filter(Boolean);
      if (flags.length) row.cells[1].textContent += ` (${flags.join(', ')})`;
    }
  }).observe(body, { childList: true });
  refresh();
})();
