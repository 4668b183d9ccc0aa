// Waits until the console has been drawn, says so, and leaves the rest to the test outside.
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const console_ = document.getElementById('console');
console.log('CONSOLE ' + (console_ && !console_.hidden ? 'SHOWN' : 'MISSING') + ' title=' + document.title);
