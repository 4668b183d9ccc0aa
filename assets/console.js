// The stand-in front end: the operator console in the main window, output pages with ?mode=.
(() => {
  const params = new URLSearchParams(location.search);
  const mode = params.get('mode');
  const api = window.lumenark;

  if (mode) {
    showOutput(mode, params.get('screen'));
    return;
  }
  showConsole();

  function showOutput(mode, screen) {
    document.body.classList.add(mode);
    document.getElementById('output').hidden = false;
    const label = screen || mode;
    document.getElementById('output-label').textContent = label;
    document.title = 'Lumenark - ' + label;
    const clock = document.getElementById('output-clock');
    const canvas = document.getElementById('output-canvas');
    const context = canvas.getContext('2d');
    const hue = { projector: 220, stage: 140, musician: 30, broadcast: 300 }[mode] || 0;
    // Moving content, so that every captured frame differs from the one before.
    const draw = (time) => {
      if (canvas.width !== innerWidth || canvas.height !== innerHeight) {
        canvas.width = innerWidth;
        canvas.height = innerHeight;
      }
      context.clearRect(0, 0, canvas.width, canvas.height);
      const t = time / 1000;
      for (let i = 0; i < 6; i++) {
        const x = (0.5 + 0.4 * Math.sin(t * 0.7 + i)) * canvas.width;
        const y = (0.5 + 0.35 * Math.cos(t * 0.9 + i * 1.7)) * canvas.height;
        context.fillStyle = `hsla(${hue + i * 12}, 70%, 55%, 0.6)`;
        context.beginPath();
        context.arc(x, y, canvas.height * 0.12, 0, Math.PI * 2);
        context.fill();
      }
      const sweep = (t * 0.25 % 1) * canvas.width;
      context.fillStyle = `hsl(${hue}, 80%, 70%)`;
      context.fillRect(sweep, canvas.height - 12, canvas.width * 0.1, 12);
      clock.textContent = new Date().toLocaleTimeString();
      requestAnimationFrame(draw);
    };
    requestAnimationFrame(draw);
  }

  function showConsole() {
    document.getElementById('console').hidden = false;
    const log = document.getElementById('log');
    // The newest lines only, each cut short: a flood of large events must not slow the page down.
    const kMaxLines = 200;
    const kMaxLineChars = 500;
    const note = (text, kind) => {
      const item = document.createElement('li');
      const line = new Date().toLocaleTimeString() + '  ' + text;
      item.textContent = line.length > kMaxLineChars ? line.slice(0, kMaxLineChars - 1) + '…' : line;
      if (kind) item.className = kind;
      log.prepend(item);
      while (log.childElementCount > kMaxLines) log.lastElementChild.remove();
    };
    const show = (value) => (value instanceof ArrayBuffer ? `<${value.byteLength} bytes>` : JSON.stringify(value));
    const run = async (command, args) => {
      try {
        const value = await api.invoke(command, args);
        note(`${command} → ${show(value)}`);
        return value;
      } catch (error) {
        note(`${command} ✗ ${error}`, 'error');
        return undefined;
      }
    };

    if (!api) {
      document.getElementById('status').textContent = 'No command channel in this page';
      return;
    }
    document.getElementById('status').textContent = 'Ready';

    for (const event of ['output-held', 'browser-page', 'browser-download', 'browser-song', 'cast-message',
                         'cast-need-media', 'cast-library-search']) {
      api.listen(event, (e) => note(`event ${event}: ${JSON.stringify(e.payload)}`, 'event'));
    }

    const outputs = ['projector', 'stage', 'musician', 'broadcast', 'stage-2'];
    const outputsBox = document.getElementById('outputs');
    for (const label of outputs) {
      const row = document.createElement('div');
      row.className = 'output-row';
      row.innerHTML = `<span>${label}</span>`;
      const open = document.createElement('button');
      open.textContent = 'Open floating';
      open.onclick = () => run('open_output_window', { label, floating: true });
      const close = document.createElement('button');
      close.className = 'secondary';
      close.textContent = 'Close';
      close.onclick = () => run('close_output_window', { label });
      row.append(open, close);
      outputsBox.append(row);
    }
    document.getElementById('list-outputs').onclick = () => run('open_outputs', {});

    const listDisplays = async () => {
      const displays = await run('get_available_monitors', {});
      const body = document.querySelector('#displays tbody');
      body.textContent = '';
      for (const [index, display] of (Array.isArray(displays) ? displays : []).entries()) {
        const row = document.createElement('tr');
        const id = display.id ?? index;
        const size = display.size ? `${display.size.width}×${display.size.height}` : `${display.width}×${display.height}`;
        const position = display.position ? `${display.position.x}, ${display.position.y}` : `${display.x}, ${display.y}`;
        row.innerHTML = `<td>${id}</td><td>${display.name ?? ''}</td><td>${size}</td><td>${position}</td><td></td>`;
        for (const label of outputs.slice(0, 4)) {
          const button = document.createElement('button');
          button.className = 'secondary';
          button.textContent = label;
          button.onclick = () => run('open_output_window', { label, monitorIndex: id });
          row.lastChild.append(button);
        }
        body.append(row);
      }
    };
    document.getElementById('list-displays').onclick = listDisplays;

    document.getElementById('command-form').onsubmit = (e) => {
      e.preventDefault();
      const name = document.getElementById('command-name').value.trim();
      let args;
      try {
        args = JSON.parse(document.getElementById('command-args').value || '{}');
      } catch (error) {
        note('the arguments are not JSON: ' + error, 'error');
        return;
      }
      if (name) run(name, args);
    };
    // Files dropped on the console stay with the page.
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      const names = Array.from(e.dataTransfer ? e.dataTransfer.files : []).map((f) => f.name);
      note('dropped: ' + names.join(', '));
    });
    listDisplays();
  }
})();
