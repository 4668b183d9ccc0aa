// The console's deck block: import a PowerPoint or OpenDocument deck (the native side converts it to
// PDF) or keep a deck file as it is, and show the slides, rendered here with pdf.js. The block
// remembers its decks by id in the page's storage; the native side keeps no list of them.
// pdf.js is half a megabyte of script: it is loaded when the first deck is shown, not with the
// console page, so that the page is ready without waiting for it.
let pdfjsLoaded = null;
function loadPdfjs() {
  if (!pdfjsLoaded) {
    pdfjsLoaded = import('../vendor/pdfjs/pdf.min.mjs').then((pdfjs) => {
      pdfjs.GlobalWorkerOptions.workerSrc = new URL('../vendor/pdfjs/pdf.worker.min.mjs', import.meta.url).href;
      return pdfjs;
    });
  }
  return pdfjsLoaded;
}

const ACCEPTED = '.pptx,.ppsx,.ppt,.pps,.key,.odp';
const STORAGE_KEY = 'lumenark.decks';

const invoke = (command, args, headers) => window.lumenark.invoke(command, args, headers);

function storedDecks() {
  try {
    return JSON.parse(localStorage.getItem(STORAGE_KEY) || '[]');
  } catch (e) {
    return [];
  }
}

function storeDecks(decks) {
  localStorage.setItem(STORAGE_KEY, JSON.stringify(decks));
}

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'class') node.className = value;
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value);
  }
  for (const child of children) node.append(child);
  return node;
}

export function mountDeckBlock(root) {
  const fileInput = element('input', { type: 'file', accept: ACCEPTED, 'data-role': 'deck-file' });
  const keepBox = element('input', { type: 'checkbox', 'data-role': 'deck-keep' });
  const status = element('p', { class: 'deck-status', 'data-role': 'deck-status' });
  const apps = element('p', { class: 'deck-apps' });
  const list = element('ul', { class: 'deck-list' });
  const stage = element('div', { class: 'deck-stage' });
  const strip = element('div', { class: 'deck-strip' });

  root.append(
    element('h2', {}, 'Slide decks'),
    element('label', {}, 'Import a deck ', fileInput),
    element('label', {}, keepBox, ' keep the file without converting it'),
    apps, status, list, strip, stage);

  let shown = null;  // the pdf.js document on show
  const setState = (state, text) => {
    root.dataset.state = state;
    status.textContent = text;
  };

  async function showSlide(number) {
    if (!shown) return;
    const page = await shown.getPage(number);
    const viewport = page.getViewport({ scale: 1 });
    const scale = Math.min(800 / viewport.width, 450 / viewport.height);
    const canvas = element('canvas', { 'data-role': 'deck-slide' });
    await renderPage(page, canvas, scale);
    stage.replaceChildren(canvas);
    root.dataset.slide = String(number);
  }

  async function renderPage(page, canvas, scale) {
    const viewport = page.getViewport({ scale });
    canvas.width = Math.floor(viewport.width);
    canvas.height = Math.floor(viewport.height);
    await page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport }).promise;
  }

  async function showDeck(deck) {
    stage.replaceChildren();
    strip.replaceChildren();
    if (shown) shown.destroy();
    shown = null;
    if (!deck.pdf) {
      setState('kept', `${deck.name}: kept as .${deck.ext}, not converted.`);
      return;
    }
    setState('loading', `Opening ${deck.name}...`);
    const bytes = await invoke('deck_read', { deckId: deck.deckId, name: deck.pdf });
    const pdfjs = await loadPdfjs();
    shown = await pdfjs.getDocument({ data: new Uint8Array(bytes) }).promise;
    root.dataset.pages = String(shown.numPages);
    for (let number = 1; number <= shown.numPages; number++) {
      const thumb = element('canvas', { class: 'deck-thumb', title: `Slide ${number}`,
                                        onclick: () => showSlide(number) });
      const page = await shown.getPage(number);
      await renderPage(page, thumb, 160 / page.getViewport({ scale: 1 }).width);
      strip.append(thumb);
    }
    await showSlide(1);
    setState('shown', `${deck.name}: ${shown.numPages} slides (converted by ${deck.converter}).`);
  }

  function renderList() {
    list.replaceChildren(...storedDecks().map((deck) => element('li', {},
      element('button', { onclick: () => showDeck(deck).catch(failed) }, deck.name),
      ' ',
      element('button', { class: 'deck-delete', title: 'Delete', onclick: () => removeDeck(deck).catch(failed) },
              'Delete'))));
  }

  async function removeDeck(deck) {
    await invoke('deck_delete', { deckId: deck.deckId });
    storeDecks(storedDecks().filter((d) => d.deckId !== deck.deckId));
    renderList();
    stage.replaceChildren();
    strip.replaceChildren();
    setState('idle', `${deck.name} deleted.`);
  }

  function failed(error) {
    setState('failed', String(error));
  }

  fileInput.addEventListener('change', async () => {
    const file = fileInput.files && fileInput.files[0];
    if (!file) return;
    const keep = keepBox.checked;
    setState('importing', keep ? `Keeping ${file.name}...` : `Converting ${file.name}...`);
    try {
      const body = new Uint8Array(await file.arrayBuffer());
      const record = await invoke(keep ? 'deck_keep' : 'deck_import', body,
                                  { 'x-file-name': encodeURIComponent(file.name) });
      const deck = { ...record, name: file.name };
      storeDecks([...storedDecks().filter((d) => d.deckId !== deck.deckId), deck]);
      renderList();
      await showDeck(deck);
      stage.scrollIntoView({ block: 'end' });  // the new slides, not the top of the console
    } catch (error) {
      failed(error);
    } finally {
      fileInput.value = '';
    }
  });

  invoke('deck_apps', {}).then((found) => {
    const names = Object.entries(found).filter(([, present]) => present).map(([name]) => name);
    apps.textContent = names.length ? `Converters on this computer: ${names.join(', ')}.`
                                    : 'No converter on this computer: decks can only be kept.';
  }).catch(failed);

  renderList();
  setState('idle', '');
}
